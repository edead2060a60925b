#include "injection/libei.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "common/text.hpp"
#include "log/log.hpp"

namespace orvel::injection::libei {
namespace {

namespace asio = boost::asio;

LibeiFailure libei_failure(std::string text) {
    return LibeiFailure{std::move(text), false};
}

// Typing keysyms costs two portal calls a character: a long text gets more
// time than a short one before it counts as cut off.
constexpr auto kKeysymTimePerChar = std::chrono::milliseconds(10);

template <class R>
struct LimitState {
    std::mutex mutex;
    std::optional<R> result;
};

// Runs `work` on the blocking pool and waits for it until `deadline`; at the
// deadline (or when the caller abandons the wait) `cut_off` ends the send
// where it is and `timed_out` is the result. Short timer steps: no thread of
// the run time sleeps, and the outcome is seen within a tick of its arrival.
template <class R, class Work, class CutOff>
runtime::Task<R> run_until(EisClock::time_point deadline, Work work, CutOff cut_off, R timed_out) {
    auto state = std::make_shared<LimitState<R>>();
    auto job = [state, work = std::move(work)]() mutable {
        R r = [&]() -> R {
            try {
                return work();
            } catch (const std::exception& e) {
                return std::unexpected(libei_failure(e.what()));
            }
        }();
        std::lock_guard lock(state->mutex);
        state->result = std::move(r);
    };
    asio::post(runtime::blocking_pool(), std::move(job));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->result) co_return std::move(*state->result);
        }
        if (EisClock::now() >= deadline) break;
        timer.expires_after(std::chrono::milliseconds(20));
        boost::system::error_code ec;
        auto completion = asio::redirect_error(asio::use_awaitable, ec);
        co_await timer.async_wait(completion);
        if (ec == asio::error::operation_aborted) break;  // abandoned by the caller
    }
    // Over the limit (or abandoned): end the send now instead of letting it
    // deliver input at some later moment.
    cut_off();
    co_return timed_out;
}

LibeiResult<> cut_off_result() {
    return std::unexpected(LibeiFailure{std::string(kEisTimedOut), true});
}

template <class Op>
runtime::Task<LibeiResult<>> on_link(std::shared_ptr<PortalLink> link,
                                     std::chrono::milliseconds limit, Op op) {
    auto started = co_await ensure_session(link);
    if (!started) co_return std::unexpected(libei_failure(started.error()));
    const auto deadline = EisClock::now() + limit;
    // The send's own bound lies past the limit: the limit decides, and the
    // cut-off is what ends a send still running.
    const auto send_deadline = deadline + std::chrono::seconds(1);
    auto work = [link, op = std::move(op), send_deadline]() mutable {
        return op(*link, send_deadline);
    };
    auto cut = [link] { link->abort_send(); };
    co_return co_await run_until<LibeiResult<>>(deadline, std::move(work), cut, cut_off_result());
}

std::chrono::milliseconds limit_of(std::chrono::seconds base) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(base);
}

}  // namespace

runtime::Task<LibeiResult<>> eis_paste_or_text(int fd, std::string text, bool clipboard_allowed,
                                               platform::DesktopSession desktop) {
    // A copy of the socket kept by the waiting side, so the limit can shut
    // the connection even though the send owns (and closes) the original.
    auto shut = std::make_shared<int>(::dup(fd));
    const auto deadline = EisClock::now() + kEisSendLimit;
    const auto send_deadline = deadline + std::chrono::seconds(1);
    auto work = [fd, text = std::move(text), clipboard_allowed, desktop = std::move(desktop),
                 send_deadline]() -> LibeiResult<> {
        auto r = eis_send_blocking(fd, text, clipboard_allowed, desktop, send_deadline);
        if (r) return {};
        LibeiFailure f = libei_failure(r.error().text);
        f.clipboard_offered = r.error().clipboard_offered;
        return std::unexpected(std::move(f));
    };
    auto cut = [shut] {
        if (*shut >= 0) ::shutdown(*shut, SHUT_RDWR);
    };
    auto r = co_await run_until<LibeiResult<>>(deadline, std::move(work), cut, cut_off_result());
    if (*shut >= 0) ::close(*shut);
    co_return r;
}

runtime::Task<PortalResult<bool>> ensure_session(std::shared_ptr<PortalLink> link) {
    auto work = [link](const runtime::CancellationToken& cancel) { return link->ensure(cancel); };
    co_return co_await runtime::blocking_cancellable(std::move(work));
}

runtime::Task<LibeiResult<>> try_libei_insert_inner(std::shared_ptr<PortalLink> link,
                                                    std::string text, bool clipboard_allowed,
                                                    platform::DesktopSession desktop) {
    const auto limit = limit_of(kEisSendLimit) + kKeysymTimePerChar * text::char_count(text);
    auto op = [text = std::move(text), clipboard_allowed, desktop = std::move(desktop)](
                  PortalLink& l, EisClock::time_point deadline) {
        return l.insert_text(text, clipboard_allowed, desktop, deadline);
    };
    co_return co_await on_link(std::move(link), limit, std::move(op));
}

runtime::Task<LibeiResult<>> try_libei_keysym_or_evdev(std::shared_ptr<PortalLink> link,
                                                       std::string label, std::int32_t keysym,
                                                       std::uint32_t key) {
    auto op = [label = std::move(label), keysym, key](PortalLink& l,
                                                      EisClock::time_point deadline) {
        return l.keysym_or_key(label, keysym, key, deadline);
    };
    co_return co_await on_link(std::move(link), limit_of(kEisSendLimit), std::move(op));
}

runtime::Task<LibeiResult<>> try_libei_undo(std::shared_ptr<PortalLink> link) {
    auto op = [](PortalLink& l, EisClock::time_point deadline) { return l.undo(deadline); };
    co_return co_await on_link(std::move(link), limit_of(kEisSendLimit), std::move(op));
}

runtime::Task<LibeiResult<>> try_libei_backspaces(std::shared_ptr<PortalLink> link,
                                                  std::uint32_t count) {
    auto op = [count](PortalLink& l, EisClock::time_point deadline) {
        return l.backspaces(count, deadline);
    };
    const auto limit = limit_of(kEisSendLimit) + kKeysymTimePerChar * count;
    co_return co_await on_link(std::move(link), limit, std::move(op));
}

runtime::Task<PortalResult<>> request_remote_desktop_permission(std::shared_ptr<PortalLink> link) {
    auto work = [link](const runtime::CancellationToken& cancel) {
        return link->request_permission(cancel);
    };
    co_return co_await runtime::blocking_cancellable(std::move(work));
}

}  // namespace orvel::injection::libei
