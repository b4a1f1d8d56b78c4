// What a platform client posts for the game's callback step, kept for the test's thread to run when it
// chooses, as the engine's frame would.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrune::processes {

class Posted {
  public:
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> f) {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(f));
            cv_.notify_all();
        };
    }
    // Runs what is posted as it comes until `done` holds (true), or 30 s of real time have passed (false).
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            std::unique_lock lock(m_);
            if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
            std::function<void()> f = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            f();
        }
        return true;
    }
    // Waits, running nothing, until something has been posted (true) or 30 s of real time have passed.
    bool waitForPost() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
    }
    // Runs what has been posted so far.
    void runPosted() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(m_);
            now.swap(queue_);
        }
        for (auto& f : now)
            f();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

} // namespace kestrune::processes
