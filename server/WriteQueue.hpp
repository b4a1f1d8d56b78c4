// What waits to be written on one connection: at most so many messages and so many bytes. The message being
// written stays first until its write ends. When a message does not fit, a droppable one is dropped, and any
// other takes the place of droppable ones waiting (the oldest first); when that is not enough the connection
// cannot keep up: a message that is not droppable is never dropped, so the connection is to be let go.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace kestrune::server {

class WriteQueue {
  public:
    WriteQueue(std::size_t maxMessages, std::size_t maxBytes)
        : maxMessages_(maxMessages), maxBytes_(maxBytes) {}

    enum class Push { queued, dropped, overflow };
    // An empty queue takes any one message, however large.
    Push push(std::shared_ptr<const std::string> text, bool droppable) {
        const std::size_t size = text->size();
        if (!fits(size)) {
            if (droppable) return Push::dropped;
            for (auto it = waitingBegin(); it != queue_.end() && !fits(size);) {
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
        queue_.push_back({std::move(text), droppable});
        return Push::queued;
    }

    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    std::size_t bytes() const { return bytes_; }
    bool writing() const { return writing_; }
    // The first message, which is written next; the queue must not be empty.
    const std::string& front() const { return *queue_.front().text; }
    void startWrite() { writing_ = true; }
    // The first message is written: it leaves the queue.
    void written() {
        writing_ = false;
        bytes_ -= queue_.front().text->size();
        queue_.pop_front();
    }
    // Drops everything that waits; the message being written stays until its write ends.
    void dropWaiting() {
        while (queue_.end() != waitingBegin()) {
            bytes_ -= queue_.back().text->size();
            queue_.pop_back();
        }
    }

  private:
    struct Outgoing {
        std::shared_ptr<const std::string> text;
        bool droppable;
    };
    bool fits(std::size_t size) const {
        return queue_.empty() || (queue_.size() < maxMessages_ && bytes_ + size <= maxBytes_);
    }
    std::deque<Outgoing>::iterator waitingBegin() {
        return queue_.begin() + (writing_ && !queue_.empty() ? 1 : 0);
    }

    std::size_t maxMessages_, maxBytes_;
    std::deque<Outgoing> queue_;
    std::size_t bytes_ = 0;
    bool writing_ = false;
};

} // namespace kestrune::server
