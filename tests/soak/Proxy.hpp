// A TCP proxy on 127.0.0.1 between games and the server: every chunk it carries is held back by a random
// delay (its order kept), and its connections can be cut on demand. One thread of its own, with poll().
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kestrune::soak {

class Proxy {
  public:
    // Listens on a free port of 127.0.0.1 and forwards each connection to 127.0.0.1:targetPort. Each
    // connection draws a delay bound from 0 to maxDelayMs milliseconds, and each chunk it carries is delayed
    // by 0 to that bound.
    Proxy(int targetPort, std::uint64_t seed, int maxDelayMs);
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    int port() const { return port_; }
    // Closes every open connection at once, both of its sides, dropping what is held back; the number cut.
    int cutAll();
    // Connections open now.
    int open() const { return open_.load(); }

  private:
    void loop();
    void wake();

    int targetPort_, maxDelayMs_;
    std::uint64_t seed_;
    int port_ = 0;
    int listen_ = -1, wakeRead_ = -1, wakeWrite_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    // A cut asked for, and its answer: guarded by cutMutex_.
    std::mutex cutMutex_;
    std::condition_variable cutDone_;
    std::uint64_t cutsAsked_ = 0, cutsDone_ = 0;
    int lastCut_ = 0;
    std::thread thread_;
};

} // namespace kestrune::soak
