#pragma once
// The asynchronous run time: one io_context run by a small thread pool for
// coroutines, and a separate pool for blocking work (curl, typing, portals,
// child processes) that must never stall the io threads.
#include <boost/asio.hpp>
#include <cstddef>
#include <type_traits>
#include <utility>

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

// Runs fn on the blocking pool and resumes the caller on its own executor.
// An exception thrown by fn is rethrown in the awaiting coroutine.
template <class F>
auto blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    // The coroutine lambda is a named local: g++ 12 destroys a lambda
    // temporary inside a co_await expression twice.
    auto work = [f = std::move(fn)]() mutable -> asio::awaitable<R> {
        if constexpr (std::is_void_v<R>) {
            f();
            co_return;
        } else {
            co_return f();
        }
    };
    if constexpr (std::is_void_v<R>) {
        co_await asio::co_spawn(blocking_pool(), std::move(work), asio::use_awaitable);
    } else {
        auto result =
            co_await asio::co_spawn(blocking_pool(), std::move(work), asio::use_awaitable);
        co_return result;
    }
}

// Starts a detached coroutine on the io context; exceptions are logged, never
// propagated out of the run time.
void spawn(asio::awaitable<void> task, const char* what = "task");

}  // namespace orvel::runtime
