/*
 * Serves a paste text on the X11 CLIPBOARD from a detached thread with its own X connection, then
 * applies the restore it was given. serve_paste_text takes the selection before it starts the
 * thread, and the caller then reports the paste through paste_sent. The two threads share only the
 * mutex-guarded Shared record; until paste_sent fills it, the loop keeps serving and never
 * restores. After the restore the loop goes on answering requests until another client takes the
 * clipboard or the connection ends.
 */
#include "injection/x11_paste_clipboard.hpp"

#include <thread>

#include "injection/x11_selection.hpp"
#include "log/log.hpp"
#include "platform/thread_name.hpp"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRestoreWithoutReads = 1250ms;
// Each counted read restarts this wait: with the paste at 0 ms and reads at 40 ms and 150 ms, the
// restore falls due at 350 ms instead of 1250 ms.
constexpr auto kQuietAfterRead = 200ms;
constexpr auto kPollPause = 10ms;

void serve_loop(std::unique_ptr<x11sel::Connection> conn, std::unique_ptr<x11sel::Server> server,
                std::shared_ptr<PasteServe::Shared> shared) {
    std::optional<Clock::time_point> last_text_transfer;
    bool restored = false;
    // Handles one event; false once the loop must end.
    auto handle = [&](const xcb_generic_event_t* event) {
        const auto outcome = server->handle(event);
        if (outcome == x11sel::Server::Outcome::Lost) {
            if (!restored)
                log::debug(kPasteClipboardLog,
                           "paste clipboard: replaced before restore; leaving it");
            return false;  // the connection's end destroys the window
        }
        if (outcome == x11sel::Server::Outcome::TextTransfer && !restored) {
            std::lock_guard lock(shared->mutex);
            // Reads that arrive before paste_sent are answered but not counted, so an early reader
            // cannot start the quiet period.
            if (shared->paste_instant) last_text_transfer = Clock::now();
        }
        return true;
    };
    auto ended = [](const auto& error) {
        log::debug(kPasteClipboardLog, "paste clipboard: X connection ended: {}",
                   error.to_string());
    };

    while (!restored) {
        // Everything the server already sent comes first: a clipboard taken
        // by another program, or a late read, must be seen before the clock
        // decides the restore (this thread may have been held up for long).
        while (true) {
            auto event = conn->next_event(std::chrono::milliseconds(0));
            if (!event) return ended(event.error());
            if (!*event) break;
            if (!handle(event->get())) return;
        }

        std::optional<Restore> due;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->paste_instant) {
                const auto now = Clock::now();
                const bool is_due = last_text_transfer
                                        ? now - *last_text_transfer >= kQuietAfterRead
                                        : now - *shared->paste_instant >= kRestoreWithoutReads;
                if (is_due) {
                    // The restore is moved out of the shared record, so the hand-back action below
                    // runs without the mutex held.
                    due = std::move(shared->restore);
                    shared->restore.reset();
                    if (!due) due = Restore{};
                }
            }
        }
        if (!due) {
            // Before the restore the loop wakes every 10 ms to check the clock.
            std::this_thread::sleep_for(kPollPause);
            continue;
        }
        if (std::holds_alternative<Restore::Nothing>(due->what)) {
            log::debug(kPasteClipboardLog, "paste clipboard: nothing to restore");
        } else if (auto* text = std::get_if<Restore::Text>(&due->what)) {
            // Ownership and its timestamp stay as they are; an INCR transfer under way holds its
            // own copy of the data.
            server->replace_content({x11sel::Content::Kind::Text, std::move(text->text)});
            log::debug(kPasteClipboardLog, "paste clipboard: previous text restored");
        } else if (auto* hand_back = std::get_if<Restore::HandBack>(&due->what)) {
            // The action runs on this thread. The server's content is still the paste text, so
            // requests get that until a new owner appears.
            if (hand_back->action) hand_back->action();
            log::debug(kPasteClipboardLog, "paste clipboard: previous clipboard handed back");
        }
        restored = true;
    }

    // After the restore it sleeps until the next request.
    while (true) {
        auto event = conn->next_event(std::nullopt);
        if (!event) return ended(event.error());
        if (!*event) continue;
        if (!handle(event->get())) return;
    }
}

}  // namespace

void PasteServe::paste_sent(Restore restore) const {
    std::lock_guard lock(shared_->mutex);
    shared_->paste_instant = Clock::now();
    shared_->restore = std::move(restore);
}

Result<std::shared_ptr<PasteServe>> serve_paste_text(std::string text) {
    // The limit equals kIncrThreshold (262144 bytes), so the paste text never needs INCR; a
    // restored text is not checked against it.
    if (text.size() > kPasteTextLimit) return fail("payload too large for a single X11 transfer");
    auto conn = x11sel::Connection::open();
    if (!conn) return fail(conn.error());
    // The server keeps a reference to the Connection object. Moving the unique_ptr into the thread
    // does not move that object, so the reference stays valid.
    auto server = std::make_unique<x11sel::Server>(
        **conn, (*conn)->atoms().clipboard,
        x11sel::Content{x11sel::Content::Kind::Text, std::move(text)});
    if (auto r = server->acquire(); !r) return fail(r.error());
    auto shared = std::make_shared<PasteServe::Shared>();
    try {
        std::thread([conn = std::move(*conn), server = std::move(server), shared]() mutable {
            platform::set_thread_name("orvel-paste-clipboard");
            serve_loop(std::move(conn), std::move(server), shared);
        }).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return std::make_shared<PasteServe>(shared);
}

}  // namespace orvel::injection
