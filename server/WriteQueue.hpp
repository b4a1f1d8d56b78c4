// What waits to be written on one connection: at most so many messages and so many bytes. The messages being
// written (one write may carry several) stay first until their write ends. When a message does not fit, a
// droppable one is dropped, and any other takes the place of droppable ones waiting (the oldest first); when
// that is not enough the connection cannot keep up: a message that is not droppable is never dropped, so
// the connection is to be let go. An empty queue holds no memory once `release` has been called.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::server {

class WriteQueue {
  public:
    WriteQueue(std::size_t maxMessages, std::size_t maxBytes)
        : maxMessages_(maxMessages), maxBytes_(maxBytes) {}

    enum class Push { queued, dropped, overflow };
    // An empty queue takes any one message, however large. `kind` is the caller's (a frame's opcode).
    Push push(std::shared_ptr<const std::string> text, bool droppable, std::uint8_t kind = 1) {
        const std::size_t size = text->size();
        if (!fits(size)) {
            if (droppable) return Push::dropped;
            for (auto it = queue_.begin() + static_cast<std::ptrdiff_t>(writing_);
                 it != queue_.end() && !fits(size);) {
                if (it->droppable) {
                    bytes_ -= it->text->size();
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
            if (!fits(size)) return Push::overflow;
        }
        bytes_ += size;
        queue_.push_back({std::move(text), droppable, kind});
        return Push::queued;
    }

    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    std::size_t bytes() const { return bytes_; }
    bool writing() const { return writing_ > 0; }
    // The first message, which is written next; the queue must not be empty.
    const std::string& front() const { return *queue_.front().text; }
    // The i-th message and its kind.
    const std::string& at(std::size_t i) const { return *queue_[i].text; }
    std::uint8_t kind(std::size_t i) const { return queue_[i].kind; }
    // The first `count` messages are being written (at least one, at most all).
    void startWrite(std::size_t count = 1) {
        writing_ = std::min(std::max<std::size_t>(count, 1), queue_.size());
    }
    // Those being written are written: they leave the queue.
    void written() {
        for (std::size_t i = 0; i < writing_; ++i)
            bytes_ -= queue_[i].text->size();
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(writing_));
        writing_ = 0;
    }
    // Drops everything that waits; what is being written stays until its write ends.
    void dropWaiting() {
        while (queue_.size() > writing_) {
            bytes_ -= queue_.back().text->size();
            queue_.pop_back();
        }
    }
    // Gives the memory of an empty queue back.
    void release() {
        if (queue_.empty()) std::vector<Outgoing>().swap(queue_);
    }

  private:
    struct Outgoing {
        std::shared_ptr<const std::string> text;
        bool droppable;
        std::uint8_t kind;
    };
    bool fits(std::size_t size) const {
        return queue_.empty() || (queue_.size() < maxMessages_ && bytes_ + size <= maxBytes_);
    }

    std::size_t maxMessages_, maxBytes_;
    std::vector<Outgoing> queue_;
    std::size_t bytes_ = 0;
    std::size_t writing_ = 0;
};

} // namespace kestrune::server
