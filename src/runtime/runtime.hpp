#pragma once
// The asynchronous run time: one io_context run by a small thread pool for
// coroutines, and a separate pool for blocking work (curl, typing, portals,
// child processes) that must never stall the io threads.
#include <boost/asio.hpp>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/cancellation.hpp"

namespace orvel::runtime {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

struct Options {
    std::size_t io_threads = 2;
    std::size_t blocking_threads = 8;
};

// Starts the pools once; later calls return at once. io() starts them with the
// defaults on first use, so tests need no set-up.
void start(Options options = {});
// Stops the io threads and joins both pools. Used at exit and by tests.
void shutdown();

asio::io_context& io();
asio::thread_pool& blocking_pool();

// True on a thread that is currently running io() work.
bool in_runtime();

// Starts a detached coroutine on the io context; exceptions are logged, never
// propagated out of the run time.
void spawn(asio::awaitable<void> task, const char* what = "task");

// Waits on the current coroutine's executor without blocking a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Ends `value` on the blocking pool: handing back the pages of a long take's
// buffers costs time in proportion to their size, which the thread a user
// waits on should not spend.
template <class T>
void release_later(T value) {
    asio::post(blocking_pool(),
               [v = std::move(value)]() mutable { [[maybe_unused]] T gone = std::move(v); });
}

namespace detail {

template <class F, class... Args>
using BlockingResult = std::remove_cvref_t<std::invoke_result_t<F&, Args...>>;

// Completes `handler` on its own executor (the awaiting coroutine's), keeping
// that executor's work count up until it has run.
template <class Handler, class... Args>
void complete_on_handler_executor(Handler handler, Args... args) {
    auto ex = asio::get_associated_executor(handler, io().get_executor());
    auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    asio::post(work, [h = std::move(handler), ... a = std::move(args)]() mutable {
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(std::move(a)...);
    });
}

// Runs f on the calling (pool) thread and completes the handler with its
// outcome. With a token that was cancelled meanwhile, the outcome is
// operation_aborted: the caller gave up on this work.
template <class R, class Handler, class F, class... Args>
void run_and_complete(Handler handler, F& f, const CancellationToken* token, Args&&... args) {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
    try {
        if constexpr (std::is_void_v<R>) {
            f(std::forward<Args>(args)...);
            value.emplace();
        } else {
            value.emplace(f(std::forward<Args>(args)...));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (token && token->is_cancelled()) {
        value.reset();
        error =
            std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
    }
    if constexpr (std::is_void_v<R>) {
        complete_on_handler_executor(std::move(handler), error);
    } else {
        complete_on_handler_executor(std::move(handler), error, std::move(value));
    }
}

template <class R>
struct BlockingSignatureOf {
    using type = void(std::exception_ptr, std::optional<R>);
};
template <>
struct BlockingSignatureOf<void> {
    using type = void(std::exception_ptr);
};
template <class R>
using BlockingSignature = typename BlockingSignatureOf<R>::type;

}  // namespace detail

// A g++ 12 fault every coroutine must steer around: an aggregate temporary
// with non-trivial members (a lambda capturing a string or a shared_ptr, a
// struct made with braces) inside a full-expression that holds co_await is
// built at one address and destroyed at another. Name such values first:
//     auto work = [path] { return load(path); };
//     auto text = co_await runtime::blocking(std::move(work));

// Runs fn on the blocking pool and resumes the caller on its own executor.
// An exception thrown by fn is rethrown in the awaiting coroutine; fn may
// return void or any movable type. The caller always waits for fn to return,
// so fn may safely use the caller's locals by reference; a cancellation of the
// caller takes effect at its next await.
template <class F>
auto blocking(F fn) -> Task<detail::BlockingResult<F>> {
    using R = detail::BlockingResult<F>;
    auto init = [](auto handler, F f) {
        asio::post(blocking_pool(), [h = std::move(handler), f = std::move(f)]() mutable {
            detail::run_and_complete<R>(std::move(h), f, nullptr);
        });
    };
    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, detail::BlockingSignature<R>>(
            init, asio::use_awaitable, std::move(fn));
    } else {
        auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                   detail::BlockingSignature<R>>(
            init, asio::use_awaitable, std::move(fn));
        co_return std::move(*value);
    }
}

// Like blocking(), for work that can stop early: fn receives a token that is
// cancelled when the awaiting coroutine is cancelled (for example by
// race_cancel). The caller still waits for fn to return, then sees
// operation_aborted and none of fn's result.
template <class F>
auto blocking_cancellable(F fn) -> Task<detail::BlockingResult<F, const CancellationToken&>> {
    using R = detail::BlockingResult<F, const CancellationToken&>;
    auto init = [](auto handler, F f) {
        CancellationToken token;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([token](asio::cancellation_type type) {
                if (type != asio::cancellation_type::none) token.cancel();
            });
        }
        asio::post(blocking_pool(), [h = std::move(handler), f = std::move(f), token]() mutable {
            detail::run_and_complete<R>(std::move(h), f, &token, token);
        });
    };
    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, detail::BlockingSignature<R>>(
            init, asio::use_awaitable, std::move(fn));
    } else {
        auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                   detail::BlockingSignature<R>>(
            init, asio::use_awaitable, std::move(fn));
        co_return std::move(*value);
    }
}

// Runs a task on the io context and blocks the calling thread until it ends;
// its exception is rethrown here. For start-up code and tests on threads
// outside the run time. Never call it on an io thread: it would wait for
// itself.
template <class T>
T block_on(Task<T> task) {
    assert(!in_runtime() && "block_on on an io thread: await the task instead");
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io(), std::move(task), asio::use_future).get();
    } else {
        auto boxed = [](Task<T> t) -> Task<std::optional<T>> {
            auto value = co_await std::move(t);
            co_return std::optional<T>(std::move(value));
        };
        return std::move(*asio::co_spawn(io(), boxed(std::move(task)), asio::use_future).get());
    }
}

}  // namespace orvel::runtime
