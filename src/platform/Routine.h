#pragma once
// Routines: work that runs across frames, written as C++20 coroutines.
//
//   Routine Capture() {
//       co_await WaitForEndOfFrame{};
//       ...
//   }
//   StartCoroutine(Capture());
//
// A routine belongs to the component that started it and is destroyed with it;
// the routine of a destroyed component never resumes.
#if __has_include(<coroutine>)
#include <coroutine>
namespace tw::coro {
using std::coroutine_handle;
using std::suspend_always;
}  // namespace tw::coro
#else
// A standard library from before C++20's header (the browser build's) has the same types
// in its experimental one, which the compiler also looks in.
#include <experimental/coroutine>
namespace tw::coro {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
}  // namespace tw::coro
#endif
#include <exception>
#include <memory>
#include <utility>

#include "platform/Web.h"

namespace tw {

class Routine {
public:
    enum class Wait { Start, NextFrame, EndOfFrame, Seconds, Request, Done };

    struct promise_type {
        Wait wait = Wait::Start;
        double seconds = 0;                   // for Wait::Seconds, how long from the suspension
        std::shared_ptr<WebRequest> request;  // for Wait::Request
        std::exception_ptr error;

        Routine get_return_object() { return Routine(coro::coroutine_handle<promise_type>::from_promise(*this)); }
        coro::suspend_always initial_suspend() noexcept { return {}; }
        coro::suspend_always final_suspend() noexcept {
            wait = Wait::Done;
            return {};
        }
        void return_void() {}
        void unhandled_exception() {
            error = std::current_exception();
            wait = Wait::Done;
        }
    };
    using Handle = coro::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : h_(h) {}
    Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() { reset(); }

    Handle handle() const { return h_; }
    bool done() const { return !h_ || h_.done(); }
    void reset() {
        if (h_) h_.destroy();
        h_ = {};
    }

private:
    Handle h_;
};

namespace detail {
struct RoutineAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_resume() const noexcept {}
};
}  // namespace detail

// Resumes after drawing, when the finished frame (UI included) can be read back.
struct WaitForEndOfFrame : detail::RoutineAwaiter {
    void await_suspend(Routine::Handle h) const noexcept { h.promise().wait = Routine::Wait::EndOfFrame; }
};

// Resumes in the next frame.
struct WaitForNextFrame : detail::RoutineAwaiter {
    void await_suspend(Routine::Handle h) const noexcept { h.promise().wait = Routine::Wait::NextFrame; }
};

// Resumes in the first frame at which the given game time has passed.
struct WaitForSeconds : detail::RoutineAwaiter {
    float seconds;
    explicit WaitForSeconds(float s) : seconds(s) {}
    void await_suspend(Routine::Handle h) const noexcept {
        h.promise().wait = Routine::Wait::Seconds;
        h.promise().seconds = seconds;
    }
};

// Resumes once the web request has completed, successfully or not.
struct WaitForRequest {
    std::shared_ptr<WebRequest> request;
    explicit WaitForRequest(std::shared_ptr<WebRequest> r) : request(std::move(r)) {}
    bool await_ready() const noexcept { return !request || request->isDone(); }
    void await_suspend(Routine::Handle h) const noexcept {
        h.promise().wait = Routine::Wait::Request;
        h.promise().request = request;
    }
    void await_resume() const noexcept {}
};

}  // namespace tw
