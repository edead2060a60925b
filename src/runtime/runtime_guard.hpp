#pragma once
// Blocking work that may be reached from inside the run time but must not run
// on one of its io threads (work that spins its own event loop or waits for
// the run time itself) goes through outside_runtime.
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/error.hpp"
#include "runtime/runtime.hpp"

namespace orvel::runtime_guard {

namespace detail {

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// Work returning a Result keeps it; any other work gets its value wrapped.
template <class R>
using GuardResult = std::conditional_t<IsResult<R>::value, R, Result<R>>;

// Logs the failure that ended a worker and gives the error callers see.
Error worker_panicked(std::exception_ptr failure);
Error worker_not_started(const std::system_error& error);

template <class R, class F>
GuardResult<R> invoke(F& work) {
    if constexpr (std::is_void_v<R>) {
        work();
        return {};
    } else {
        return work();
    }
}

}  // namespace detail

// Runs `work` and returns its result. On a plain thread it runs right here; on
// an io thread of the run time it runs on one new, short-lived thread while
// the caller blocks until it is done. A failure (exception) on that worker
// becomes the error "off-runtime worker panicked"; errors the work returns
// pass through unchanged.
template <class F>
auto outside_runtime(F&& work)
    -> detail::GuardResult<std::remove_cvref_t<std::invoke_result_t<F&>>> {
    using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
    using Out = detail::GuardResult<R>;
    if (!runtime::in_runtime()) return detail::invoke<R>(work);

    std::optional<Out> out;
    std::exception_ptr failure;
    try {
        std::thread worker([&] {
            try {
                out.emplace(detail::invoke<R>(work));
            } catch (...) {
                failure = std::current_exception();
            }
        });
        worker.join();
    } catch (const std::system_error& e) {
        return std::unexpected(detail::worker_not_started(e));
    }
    if (failure || !out) return std::unexpected(detail::worker_panicked(failure));
    return std::move(*out);
}

}  // namespace orvel::runtime_guard
