// Timed routines: C++20 coroutines that wait for game seconds or for a platform callback (a download) and
// resume on the main thread. The host's Routines keeps them alive until they end.
#pragma once
#include "platform/Clock.hpp"
#include "platform/Log.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The standard library of some toolchains (libc++ 13, emscripten's) has the coroutine support types only
// under their Coroutines TS names; the compiler's support is the same.
#if __has_include(<coroutine>)
#include <coroutine>
namespace kestrune::platform::coro {
using std::coroutine_handle;
using std::suspend_always;
} // namespace kestrune::platform::coro
#else
#include <experimental/coroutine>
namespace kestrune::platform::coro {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
} // namespace kestrune::platform::coro
#endif

namespace kestrune::platform {

class Routines;
class RoutineRef;

class Routine {
  public:
    struct promise_type {
        Routines* runner = nullptr;
        // The routine's name as its component registered it, or the name given to `start`.
        const std::string* name = nullptr;
        std::string givenName;
        Routine get_return_object() {
            return Routine{coro::coroutine_handle<promise_type>::from_promise(*this)};
        }
        // A routine starts when it is handed to Routines::start, and runs there up to its first wait.
        coro::suspend_always initial_suspend() noexcept { return {}; }
        coro::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = coro::coroutine_handle<promise_type>;

    Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Routine& operator=(Routine&&) = delete;
    ~Routine() {
        if (h_) h_.destroy();
    }
    Handle release() { return std::exchange(h_, {}); }

  private:
    explicit Routine(Handle h) : h_(h) {}
    Handle h_;
};

class Routines {
  public:
    Routines(const Clock& clock, Log& log) : clock_(clock), log_(log) {}
    ~Routines();
    Routines(const Routines&) = delete;
    Routines& operator=(const Routines&) = delete;

    // Runs the routine at once up to its first wait, then keeps it.
    void start(Routine routine, std::string name);
    // Starts a new run of a component's registered routine, under its registered name.
    void start(const RoutineRef& routine);
    // Resumes every routine whose wait is over, in the order their waits end.
    void resumeDue();
    std::size_t running() const { return sleeping_.size() + waiting_.size(); }
    std::vector<std::string> runningNames() const;

    // Used by the awaitables.
    void sleepUntil(Routine::Handle h, double wake);
    std::uint64_t parkForCallback(Routine::Handle h);
    void resumeParked(std::uint64_t ticket);
    double now() const { return clock_.now(); }
    Log& log() { return log_; }

  private:
    void resume(Routine::Handle h);
    const Clock& clock_;
    Log& log_;
    struct Sleeper {
        double wake;
        std::uint64_t order;
        Routine::Handle h;
    };
    std::vector<Sleeper> sleeping_;
    std::vector<Sleeper> due_;
    std::map<std::uint64_t, Routine::Handle> waiting_;
    std::uint64_t next_ = 0;
};

// co_await WaitSeconds{1.0}: resume once that much game time has passed.
struct WaitSeconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const {
        h.promise().runner->sleepUntil(h, h.promise().runner->now() + seconds);
    }
    void await_resume() const noexcept {}
};

// co_await WaitFor<T>{start}: `start` receives a function to call with the result once the platform has it
// (from the frame's callback step); the routine resumes then with that result.
template <class T> struct WaitFor {
    // A constructor, not an aggregate: GCC 12 may copy an aggregate awaitable bitwise within the coroutine
    // frame, which leaves a result that owns memory (a string) pointing into the old copy.
    explicit WaitFor(std::function<void(std::function<void(T)>)> start) : begin(std::move(start)) {}
    std::function<void(std::function<void(T)>)> begin;
    T result{};
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) {
        Routines* runner = h.promise().runner;
        const std::uint64_t ticket = runner->parkForCallback(h);
        begin([this, runner, ticket](T value) {
            result = std::move(value);
            runner->resumeParked(ticket);
        });
    }
    T await_resume() { return std::move(result); }
};

} // namespace kestrune::platform
