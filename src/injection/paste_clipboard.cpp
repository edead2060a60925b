/*
 * Puts a text on the Linux clipboard for a paste and brings the earlier content back afterwards. A
 * paste runs in order: capture the old content, begin with the new text, send the keys elsewhere,
 * then hand the snapshot to paste_sent. The text is served by an X11 owner when one starts,
 * otherwise by a detached thread holding an open clipboard handle, and the owner pointer decides
 * which way the restore goes. Once a serving thread runs, its failures reach the log, not the
 * caller.
 */
#include "injection/paste_clipboard.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "identity/text.hpp"
#include "log/log.hpp"
#include "platform/thread_name.hpp"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 150ms;
constexpr auto kReportWait = 2s;
constexpr auto kRestoreDelay = 1250ms;

// Trimmed, "\r\n" folded to "\n" (no Unicode normalisation here).
std::string fold(std::string_view text) {
    const std::string_view trimmed = identity::trim_unicode(text);
    std::string out;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        // Only a carriage return directly before a newline is dropped; a lone one stays, so
        // "a\r\nb\rc" becomes "a\nb\rc".
        if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') continue;
        out.push_back(trimmed[i]);
    }
    return out;
}

// The one report of the "orvel-clipboard" worker. The caller may give up
// waiting only while the worker has not started serving: once it serves, the
// caller waits for its word, so a reported failure never leaves the text up.
struct Report {
    enum class Phase { Pending, Serving, Done, Abandoned };
    std::mutex mutex;
    std::condition_variable cv;
    Phase phase = Phase::Pending;
    std::optional<Result<void>> result;
};

// The thread owns both the handle and the text, because set_text_wait keeps running after the
// caller has returned. A thread that cannot start throws std::system_error, which is left to the
// caller to catch.
void start_serve_thread(std::unique_ptr<Clipboard> handle, std::string text) {
    std::thread([handle = std::move(handle), text = std::move(text)]() mutable {
        platform::set_thread_name("orvel-clipboard-serve");
        if (auto r = handle->set_text_wait(std::move(text)); !r)
            log::warn(kInjectionLog, "Linux clipboard wait() ended: {}", r.error().to_string());
    }).detach();
}

}  // namespace

ClipboardSnapshot capture_clipboard_for_paste(const platform::DesktopSession& desktop) {
    auto clipboard = open_clipboard(desktop);
    if (!clipboard) {
        log::debug(kInjectionLog, "clipboard snapshot skipped: {}", clipboard.error().to_string());
        // An empty snapshot makes paste_sent restore nothing, so a clipboard that cannot be opened
        // does not stop the paste.
        return {};
    }
    return ClipboardSnapshot::capture(**clipboard);
}

Result<PasteClipboard> begin_paste_clipboard(std::string text,
                                             const platform::DesktopSession& desktop) {
    // Passed as a copy: the text is still needed for the fallback below and for the
    // PasteClipboard.
    auto owner = serve_paste_text(text);
    if (owner) {
        std::this_thread::sleep_for(kSettle);
        return PasteClipboard(std::move(text), std::move(*owner), desktop);
    }
    log::debug(kInjectionLog,
               "paste clipboard: X11 owner unavailable ({}); using the clipboard service instead",
               owner.error().to_string());
    // With an empty text the fallback leaves the clipboard as it is and still reports success,
    // with no owner.
    if (text.empty()) return PasteClipboard(std::move(text), nullptr, desktop);
    if (auto r = copy_text_to_clipboard_linux_wait(text, desktop); !r) return fail(r.error());
    return PasteClipboard(std::move(text), nullptr, desktop);
}

void PasteClipboard::paste_sent(ClipboardSnapshot previous) && {
    // The X11 owner carries out the restore itself, so it only needs to be told what to give back:
    // a text as data, an image as a callback that serves it again. Neither is set when the
    // snapshot holds nothing.
    if (serve_) {
        Restore restore;
        if (const auto* t = previous.text()) {
            restore.what = Restore::Text{*t};
        } else if (const auto* image = previous.image()) {
            restore.what = Restore::HandBack{[image = *image, desktop = desktop_]() mutable {
                if (auto r = serve_image_linux_wait(std::move(image), desktop); !r)
                    log::warn(kInjectionLog, "clipboard image restore failed: {}",
                              r.error().to_string());
            }};
        }
        serve_->paste_sent(std::move(restore));
        serve_.reset();
        return;
    }
    // Past this point the snapshot holds something, which is why the thread below may take the
    // image whenever there is no text.
    if (previous.empty()) return;
    try {
        // Without an owner nothing here tells when the window has read the paste, so a detached
        // thread waits 1250 ms and then compares. Both sides are folded, so "a\nb" read back as
        // "a\r\nb" still counts as unchanged.
        std::thread([expected = fold(text_), previous = std::move(previous),
                     desktop = desktop_]() mutable {
            platform::set_thread_name("orvel-clipboard-restore");
            std::this_thread::sleep_for(kRestoreDelay);
            std::optional<std::string> now;
            if (auto clipboard = open_clipboard(desktop))
                if (auto text = (*clipboard)->get_text()) now = std::move(*text);
            // A clipboard that cannot be read is treated like a changed one: restoring could
            // overwrite something copied in the meantime.
            if (!now || fold(*now) != expected) {
                log::debug(kInjectionLog,
                           "clipboard restore skipped: clipboard changed after paste");
                return;
            }
            Result<void> r = previous.text()
                                 ? copy_text_to_clipboard_linux_wait(*previous.text(), desktop)
                                 : serve_image_linux_wait(*previous.image(), desktop);
            if (!r)
                log::warn(kInjectionLog, "clipboard restore after paste failed: {}",
                          r.error().to_string());
        }).detach();
    } catch (const std::system_error& e) {
        log::warn(kInjectionLog, "clipboard restore thread failed to start: {}", e.what());
    }
}

Result<void> copy_text_to_clipboard_linux_wait(std::string text,
                                               const platform::DesktopSession& desktop) {
    // Shared, because the caller may return on a timeout while the detached worker still uses the
    // report.
    auto report = std::make_shared<Report>();
    try {
        std::thread([report, text = std::move(text), desktop]() mutable {
            platform::set_thread_name("orvel-clipboard");
            // Takes the mutex itself, so it must not be called from the block below that already
            // holds it.
            const auto finish = [&](Result<void> r) {
                std::lock_guard lock(report->mutex);
                report->result = std::move(r);
                report->phase = Report::Phase::Done;
                report->cv.notify_all();
            };
            // Opened without the lock: this call may be slow, and the caller must be able to take
            // the mutex to give up.
            auto handle = open_clipboard(desktop);
            {
                std::lock_guard lock(report->mutex);
                if (report->phase == Report::Phase::Abandoned)
                    return;  // the caller was told it failed
                if (!handle) {
                    report->result = fail(handle.error().to_string());
                    report->phase = Report::Phase::Done;
                    report->cv.notify_all();
                    return;
                }
                report->phase = Report::Phase::Serving;
            }
            try {
                start_serve_thread(std::move(*handle), std::move(text));
            } catch (const std::system_error& e) {
                finish(fail(std::string("Failed to start clipboard serve: ") + e.what()));
                return;
            }
            // Gives the serve thread 150 ms to put the text up before success is reported. An
            // error from set_text_wait itself is only logged.
            std::this_thread::sleep_for(kSettle);
            finish({});
        }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("Failed to start clipboard thread: ") + e.what());
    }

    std::unique_lock lock(report->mutex);
    // If opening takes 3 s, the caller marks the report abandoned at 2 s and the worker later
    // leaves without serving. If it takes 1.9 s, the phase is already Serving at 2 s, and the
    // caller stays until the worker finishes at about 2.05 s.
    if (!report->cv.wait_for(lock, kReportWait,
                             [&] { return report->phase == Report::Phase::Done; })) {
        if (report->phase == Report::Phase::Pending) {
            report->phase = Report::Phase::Abandoned;
            return fail("Timed out opening Linux clipboard");
        }
        // Serving has begun: the text will be up; wait for the worker's word.
        report->cv.wait(lock, [&] { return report->phase == Report::Phase::Done; });
    }
    // Done is set together with a result under the same mutex, so the optional is filled here.
    if (!*report->result)
        return fail("Failed to open clipboard: " + report->result->error().to_string());
    return {};
}

// Opens the clipboard on the calling thread, with no time limit of its own, and returns as soon as
// the serving thread has started. Success therefore does not wait for the image to be offered.
Result<void> serve_image_linux_wait(ClipboardImage image, const platform::DesktopSession& desktop) {
    auto handle = open_clipboard(desktop);
    if (!handle) return fail(handle.error().to_string());
    try {
        std::thread([handle = std::move(*handle), image = std::move(image)]() mutable {
            platform::set_thread_name("orvel-clipboard-serve");
            if (auto r = handle->set_image_wait(std::move(image)); !r)
                log::warn(kInjectionLog, "Linux clipboard image wait() ended: {}",
                          r.error().to_string());
        }).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace orvel::injection
