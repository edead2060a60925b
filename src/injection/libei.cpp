#include "injection/libei.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "log/log.hpp"

namespace orvel::injection::libei {
namespace {

namespace asio = boost::asio;

LibeiFailure failure(std::string text) {
    return LibeiFailure{std::move(text), false};
}

// A copy of the socket kept by the waiting side, so the time limit can shut
// the connection even though the conversation owns (and closes) the original.
struct LimitState {
    std::mutex mutex;
    std::optional<EisResult> result;
    int shut_fd = -1;
    ~LimitState() {
        if (shut_fd >= 0) ::close(shut_fd);
    }
};

template <class F>
runtime::Task<LibeiResult<>> run_limited(int fd, F work) {
    auto state = std::make_shared<LimitState>();
    state->shut_fd = ::dup(fd);
    const auto deadline = EisClock::now() + kEisSendLimit;
    // The conversation's own bound lies past the limit: the limit decides,
    // and shutting the socket is what ends a conversation still running.
    const auto conversation_deadline = deadline + std::chrono::seconds(1);
    auto job = [state, fd, conversation_deadline, work = std::move(work)]() mutable {
        EisResult r;
        try {
            r = work(fd, conversation_deadline);
        } catch (const std::exception& e) {
            r = std::unexpected(std::string(e.what()));
        }
        std::lock_guard lock(state->mutex);
        state->result = std::move(r);
    };
    asio::post(runtime::blocking_pool(), std::move(job));
    // Short timer steps: no thread of the run time sleeps, and the outcome is
    // seen within a tick of its arrival.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->result) {
                if (*state->result) co_return LibeiResult<>();
                LibeiFailure failed = failure(state->result->error().text);
                failed.clipboard_offered = state->result->error().clipboard_offered;
                co_return std::unexpected(std::move(failed));
            }
        }
        if (EisClock::now() >= deadline) break;
        timer.expires_after(std::chrono::milliseconds(20));
        boost::system::error_code ec;
        auto completion = asio::redirect_error(asio::use_awaitable, ec);
        co_await timer.async_wait(completion);
        if (ec == asio::error::operation_aborted) break;  // abandoned by the caller
    }
    // Over the limit (or abandoned): end the conversation now instead of
    // letting it deliver input at some later moment.
    if (state->shut_fd >= 0) ::shutdown(state->shut_fd, SHUT_RDWR);
    co_return std::unexpected(LibeiFailure{std::string(kEisTimedOut), true});
}

runtime::Task<PortalResult<int>> connect_to_eis(const PortalSession& session) {
    auto work = [&session] { return connect_to_eis_blocking(session); };
    co_return co_await runtime::blocking(std::move(work));
}

runtime::Task<PortalResult<>> notify_state(const PortalSession& session, std::int32_t keysym,
                                           std::uint32_t state) {
    auto work = [&session, keysym, state] {
        return notify_keysym_state_blocking(session, keysym, state);
    };
    co_return co_await runtime::blocking(std::move(work));
}

runtime::Task<PortalResult<std::unique_ptr<RemoteDesktopProxy>>> make_proxy() {
    auto work = [] { return RemoteDesktopProxy::connect(); };
    co_return co_await runtime::blocking(std::move(work));
}

// The session is closed on the blocking pool (a bus round trip).
runtime::Task<void> close_session(PortalSession& session) {
    auto work = [&session] { (void)session.close(); };
    co_await runtime::blocking(std::move(work));
}

}  // namespace

runtime::Task<LibeiResult<>> eis_paste_or_text(int fd, std::string text, bool clipboard_allowed,
                                               platform::DesktopSession desktop) {
    auto work = [text = std::move(text), clipboard_allowed, desktop = std::move(desktop)](
                    int socket, EisClock::time_point deadline) {
        return eis_send_blocking(socket, text, clipboard_allowed, desktop, deadline);
    };
    auto limited = run_limited(fd, std::move(work));
    co_return co_await std::move(limited);
}

runtime::Task<LibeiResult<>> eis_keys(const PortalSession& session,
                                      std::vector<std::uint32_t> keys) {
    auto fd = co_await connect_to_eis(session);
    if (!fd) co_return std::unexpected(failure("ConnectToEIS: " + fd.error()));
    auto work = [keys = std::move(keys)](int socket, EisClock::time_point deadline) {
        return eis_keys_blocking(socket, keys, deadline);
    };
    auto limited = run_limited(*fd, std::move(work));
    co_return co_await std::move(limited);
}

runtime::Task<LibeiResult<>> eis_ctrl_key(const PortalSession& session, std::uint32_t key) {
    auto fd = co_await connect_to_eis(session);
    if (!fd) co_return std::unexpected(failure("ConnectToEIS: " + fd.error()));
    auto work = [key](int socket, EisClock::time_point deadline) {
        return eis_ctrl_blocking(socket, key, deadline);
    };
    auto limited = run_limited(*fd, std::move(work));
    co_return co_await std::move(limited);
}

runtime::Task<PortalResult<>> notify_keysym(const PortalSession& session, std::int32_t keysym) {
    if (auto r = co_await notify_state(session, keysym, 1); !r) co_return r;
    co_return co_await notify_state(session, keysym, 0);
}

runtime::Task<PortalResult<>> notify_ctrl_z(const PortalSession& session) {
    if (auto r = co_await notify_state(session, kXkControlL, 1); !r) co_return r;
    if (auto r = co_await notify_state(session, kXkZ, 1); !r) co_return r;
    if (auto r = co_await notify_state(session, kXkZ, 0); !r) co_return r;
    co_return co_await notify_state(session, kXkControlL, 0);
}

runtime::Task<LibeiResult<>> try_libei_insert_inner(std::string text, bool clipboard_allowed,
                                                    platform::DesktopSession desktop) {
    auto proxy = co_await make_proxy();
    if (!proxy)
        co_return std::unexpected(failure("RemoteDesktop portal unavailable: " + proxy.error()));
    auto session = co_await open_session(**proxy);
    if (!session) co_return std::unexpected(failure(session.error()));
    LibeiResult<> outcome;
    auto fd = co_await connect_to_eis(*session);
    if (!fd) {
        outcome = std::unexpected(failure("ConnectToEIS: " + fd.error()));
    } else {
        auto send = eis_paste_or_text(*fd, std::move(text), clipboard_allowed, std::move(desktop));
        outcome = co_await std::move(send);
    }
    co_await close_session(*session);
    co_return outcome;
}

runtime::Task<LibeiResult<>> try_libei_keysym_or_evdev(std::string label, std::int32_t keysym,
                                                       std::uint32_t key) {
    auto proxy = co_await make_proxy();
    if (!proxy) co_return std::unexpected(failure("RemoteDesktop portal: " + proxy.error()));
    auto session = co_await open_session(**proxy);
    if (!session) co_return std::unexpected(failure(session.error()));
    LibeiResult<> outcome;
    const auto notified = co_await notify_keysym(*session, keysym);
    if (notified) {
        log::info(kLibeiLog, "Linux compositor insert: portal keysym {}", label);
    } else {
        std::vector<std::uint32_t> keys{key};
        auto keys_task = eis_keys(*session, std::move(keys));
        auto sent = co_await std::move(keys_task);
        if (sent) {
            log::info(kLibeiLog, "Linux compositor insert: EIS {}", label);
        } else {
            outcome = std::unexpected(LibeiFailure{"EIS " + label + " failed: " + sent.error().text,
                                                   sent.error().maybe_inserted});
        }
    }
    co_await close_session(*session);
    co_return outcome;
}

runtime::Task<LibeiResult<>> try_libei_undo() {
    auto proxy = co_await make_proxy();
    if (!proxy) co_return std::unexpected(failure("RemoteDesktop portal: " + proxy.error()));
    auto session = co_await open_session(**proxy);
    if (!session) co_return std::unexpected(failure(session.error()));
    LibeiResult<> outcome;
    const auto notified = co_await notify_ctrl_z(*session);
    if (notified) {
        log::info(kLibeiLog, "Linux compositor insert: portal keysym Ctrl+Z");
    } else {
        auto sent = co_await eis_ctrl_key(*session, kKeyZ);
        if (sent) {
            log::info(kLibeiLog, "Linux compositor insert: EIS Ctrl+Z");
        } else {
            outcome = std::unexpected(LibeiFailure{"EIS Ctrl+Z failed: " + sent.error().text,
                                                   sent.error().maybe_inserted});
        }
    }
    co_await close_session(*session);
    co_return outcome;
}

runtime::Task<LibeiResult<>> try_libei_backspaces(std::uint32_t count) {
    auto proxy = co_await make_proxy();
    if (!proxy) co_return std::unexpected(failure("RemoteDesktop portal: " + proxy.error()));
    auto session = co_await open_session(**proxy);
    if (!session) co_return std::unexpected(failure(session.error()));
    std::uint32_t done = 0;
    while (done < count) {
        const auto notified = co_await notify_keysym(*session, kXkBackSpace);
        if (!notified) break;
        ++done;
    }
    LibeiResult<> outcome;
    if (done == count) {
        log::info(kLibeiLog, "Linux compositor insert: portal keysym Backspace \u00d7{}", count);
    } else {
        // Only the presses the portal did not deliver: the ones it did
        // already removed their characters.
        const std::uint32_t remaining = count - done;
        std::vector<std::uint32_t> keys(remaining, kKeyBackspace);
        auto keys_task = eis_keys(*session, std::move(keys));
        auto sent = co_await std::move(keys_task);
        if (sent) {
            log::info(kLibeiLog, "Linux compositor insert: EIS Backspace \u00d7{}", remaining);
        } else {
            outcome = std::unexpected(LibeiFailure{"EIS Backspace failed: " + sent.error().text,
                                                   sent.error().maybe_inserted});
        }
    }
    co_await close_session(*session);
    co_return outcome;
}

}  // namespace orvel::injection::libei
