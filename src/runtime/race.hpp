#pragma once
// Running one step or one wait against a cancellation token, so a cancel
// request ends the step at once instead of after it has finished.
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace orvel::runtime {

// The value of a raced step: empty when the token won. A step without a value
// gives std::monostate, so `if (!co_await race_cancel(...))` reads the same
// for every step.
template <class T>
using RaceResult = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

namespace detail {

template <class Handler>
class TokenWait : public std::enable_shared_from_this<TokenWait<Handler>> {
public:
    TokenWait(Handler handler, CancellationToken token)
        : handler_(std::move(handler)), token_(std::move(token)) {}

    void start() {
        auto self = this->shared_from_this();
        auto slot = asio::get_associated_cancellation_slot(*handler_);
        if (slot.is_connected()) {
            slot.assign([self](asio::cancellation_type type) {
                if (type == asio::cancellation_type::none) return;
                self->token_.remove_callback(self->callback_id_.load());
                self->finish(asio::error::operation_aborted);
            });
        }
        callback_id_.store(token_.on_cancel([self] { self->finish({}); }));
    }

private:
    void finish(boost::system::error_code ec) {
        std::optional<Handler> taken;
        {
            std::lock_guard lock(mutex_);
            if (!handler_) return;
            taken.emplace(std::move(*handler_));
            handler_.reset();
        }
        // Posted, never run inline: the token may fire inside the initiation.
        complete_on_handler_executor(std::move(*taken), ec);
    }

    std::mutex mutex_;
    std::optional<Handler> handler_;
    CancellationToken token_;
    std::atomic<std::uint64_t> callback_id_{0};
};

}  // namespace detail

// Completes when the token is cancelled (at once when it already is). An Asio
// cancellation of the wait ends it with operation_aborted and drops its
// callback from the token.
template <class CompletionToken = const asio::use_awaitable_t<>&>
auto wait_cancelled(CancellationToken token, CompletionToken&& completion = asio::use_awaitable) {
    return asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
        [](auto handler, CancellationToken tok) {
            using H = decltype(handler);
            std::make_shared<detail::TokenWait<H>>(std::move(handler), std::move(tok))->start();
        },
        completion, std::move(token));
}

namespace detail {

// One race between a token and a step. The step runs on a strand of the
// caller's executor; every cancellation signal to it is emitted on that strand
// too, so the step never sees a signal from another thread.
template <class Handler, class T>
class Race : public std::enable_shared_from_this<Race<Handler, T>> {
public:
    Race(Handler handler, CancellationToken token)
        : handler_(std::move(handler)),
          token_(std::move(token)),
          strand_(asio::make_strand(asio::any_io_executor(
              asio::get_associated_executor(*handler_, io().get_executor())))) {}

    void start(Task<T> step) {
        auto self = this->shared_from_this();
        // The caller's own cancellation reaches the step the same way.
        auto slot = asio::get_associated_cancellation_slot(*handler_);
        if (slot.is_connected()) {
            slot.assign([self](asio::cancellation_type type) {
                if (type != asio::cancellation_type::none) self->cancel_step(type);
            });
        }
        callback_id_ =
            token_.on_cancel([self] { self->cancel_step(asio::cancellation_type::terminal); });
        asio::co_spawn(
            strand_, guarded(self, std::move(step)),
            asio::bind_cancellation_slot(
                step_signal_.slot(), [self](std::exception_ptr spawn_error, Outcome outcome) {
                    if (spawn_error) outcome.first = spawn_error;
                    self->step_finished(outcome.first, std::move(outcome.second));
                }));
    }

private:
    using Outcome = std::pair<std::exception_ptr, RaceResult<T>>;

    // Never throws: Asio's co_spawn awaits once more after its coroutine
    // returns, and a cancel that arrived meanwhile would throw there, where no
    // handler can catch it. The step's failure travels as a value instead.
    static Task<Outcome> guarded(std::shared_ptr<Race> self, Task<T> step) {
        std::exception_ptr error;
        RaceResult<T> value;
        // From here on a signal reaches code that can take it.
        self->step_running_ = true;
        // A cancel that came before the step was scheduled keeps it from starting.
        if (!self->token_.is_cancelled() && !self->cancel_pending_) {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(step);
                    value.emplace();
                } else {
                    auto done = co_await std::move(step);
                    value.emplace(std::move(done));
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
        co_await asio::this_coro::throw_if_cancelled(false);
        co_return Outcome(error, std::move(value));
    }

    void cancel_step(asio::cancellation_type type) {
        auto self = this->shared_from_this();
        asio::post(strand_, [self, type] {
            if (self->step_done_) return;
            // Before the step runs, a signal would make Asio's own wrapper
            // throw where nothing catches it: the step is skipped instead.
            if (!self->step_running_) {
                self->cancel_pending_ = true;
                return;
            }
            self->step_signal_.emit(type);
        });
    }

    // On the strand, once the step has ended one way or the other.
    void step_finished(std::exception_ptr error, RaceResult<T> result) {
        step_done_ = true;
        token_.remove_callback(callback_id_);
        // The token is asked last, so it wins a tie with a step that finished
        // in the same turn it fired.
        if (token_.is_cancelled()) {
            error = nullptr;
            result.reset();
        }
        complete_on_handler_executor(std::move(*handler_), error, std::move(result));
    }

    std::optional<Handler> handler_;
    CancellationToken token_;
    asio::strand<asio::any_io_executor> strand_;
    asio::cancellation_signal step_signal_;
    std::uint64_t callback_id_ = 0;
    // Touched only on the strand.
    bool step_running_ = false;
    bool cancel_pending_ = false;
    bool step_done_ = false;
};

template <class T, class CompletionToken>
auto async_race(CancellationToken token, Task<T> step, CompletionToken&& completion) {
    return asio::async_initiate<CompletionToken, void(std::exception_ptr, RaceResult<T>)>(
        [](auto handler, CancellationToken tok, Task<T> s) {
            using H = decltype(handler);
            std::make_shared<Race<H, T>>(std::move(handler), std::move(tok))->start(std::move(s));
        },
        completion, std::move(token), std::move(step));
}

}  // namespace detail

// Runs `step` until it finishes or `token` fires, whichever comes first. The
// result is empty when the token won: the token is checked first, so it wins a
// tie, and an already-cancelled token never starts the step. The losing step
// gets an Asio terminal cancellation and is abandoned at the await where it
// stood; the race completes once it has unwound, so its locals stay valid.
// An exception from the step is rethrown unless the token won.
template <class T>
Task<RaceResult<T>> race_cancel(CancellationToken token, Task<T> step) {
    if (token.is_cancelled()) co_return std::nullopt;
    co_return co_await detail::async_race<T>(std::move(token), std::move(step),
                                             asio::use_awaitable);
}

// Waits `duration` or until `token` fires. True when the token ended the wait
// (also at once when it was already cancelled), false when the full time
// passed.
Task<bool> sleep_unless_cancelled(std::chrono::steady_clock::duration duration,
                                  CancellationToken token);

// Runs `step` with a deadline: empty when the time ran out first, and then the
// step is cancelled the same way race_cancel cancels it.
template <class T>
Task<RaceResult<T>> with_timeout(std::chrono::steady_clock::duration limit, Task<T> step) {
    CancellationToken deadline;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    timer.async_wait([deadline](boost::system::error_code ec) {
        if (!ec) deadline.cancel();
    });
    auto result = co_await race_cancel(deadline, std::move(step));
    timer.cancel();
    co_return result;
}

}  // namespace orvel::runtime
