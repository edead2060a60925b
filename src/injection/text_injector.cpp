/*
 * Puts text into the focused window, either by typing it through an input simulator or by pasting
 * it with Ctrl+V from the clipboard. inject_with_config picks the method, takes the clipboard
 * snapshot and drives the retries; an attempt does its work in type_text_blocking or start_paste,
 * handed to runtime::blocking so that the coroutine merely awaits it. Failures travel up as
 * InjectionFailure, and its maybe_inserted flag decides whether another attempt is allowed.
 * Typing, pasting and key actions each create their own simulator, so nothing is kept here between
 * calls. In a paste the order matters: snapshot before the set, restore after the target has had
 * time to read.
 */
#include "injection/text_injector.hpp"

#include <glib.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>

#include "identity/text.hpp"
#include "log/log.hpp"

namespace orvel::injection {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The default false means that nothing reached the window, which lets the retry loop in
// inject_with_config try again; passing true ends that loop.
InjectionFailure injection_failure(std::string message, bool maybe_inserted = false) {
    return InjectionFailure{std::move(message), maybe_inserted};
}

// Suspends the coroutine on a timer of its own executor, so the thread stays free for other work,
// unlike std::this_thread::sleep_for in the typing path.
runtime::Task<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Result<std::unique_ptr<InputSimulator>> new_simulator() {
    auto sim = create_input_simulator(input_simulator_settings());
    if (!sim) return fail("could not initialise the input simulator: " + sim.error().to_string());
    return sim;
}

// A clipboard that cannot be opened gives an empty snapshot, not an error: the paste still goes
// ahead, and a later restore simply has nothing to write.
ClipboardSnapshot capture_fresh(const platform::DesktopSession& desktop) {
    auto clipboard = open_clipboard(desktop);
    if (!clipboard) return {};
    return ClipboardSnapshot::capture(**clipboard);
}

// The paste steps that block (X or Wayland round trips), in one piece.
struct PasteStart {
    // Handed on to paste_with_snapshot so that the later checks and the restore use the same
    // clipboard object that set the text. It stays null when opening failed.
    std::unique_ptr<Clipboard> clipboard;
    // Set means the paste did not go through cleanly, and start_paste has already done the
    // clipboard restore where one is due.
    std::optional<InjectionFailure> error;
};

PasteStart start_paste(const std::string& text, const ClipboardSnapshot& snapshot,
                       const platform::DesktopSession& desktop) {
    PasteStart out;
    auto clipboard = open_clipboard(desktop);
    if (!clipboard) {
        out.error = injection_failure("Failed to open clipboard: " + clipboard.error().to_string());
        return out;
    }
    out.clipboard = std::move(*clipboard);
    Clipboard& cb = *out.clipboard;
    // From here on the user's content may be gone, so the failure exits restore the snapshot, up
    // to the point where the paste key has gone out.
    if (auto set = cb.set_text(text); !set) {
        snapshot.restore(cb);
        out.error = injection_failure("Failed to set clipboard: " + set.error().to_string());
        return out;
    }
    // A failed read counts as empty text here. A mismatch is just logged and the paste continues,
    // because the set itself reported success.
    const std::string read_back = cb.get_text().value_or("");
    if (normalize_for_comparison(read_back) != normalize_for_comparison(text))
        log::warn(kInjectionLog,
                  "Clipboard verification failed: set {} chars but read back {} chars", text.size(),
                  read_back.size());

    auto sim = new_simulator();
    if (!sim) {
        snapshot.restore(cb);
        out.error = injection_failure(sim.error().to_string());
        return out;
    }
    // The paste key has not been sent yet, so this failure leaves maybe_inserted false and the
    // attempt may be repeated.
    if (auto r = (*sim)->key(keys::Control, Direction::Press); !r) {
        snapshot.restore(cb);
        out.error = injection_failure("Failed to press modifier: " + r.error().to_string());
        return out;
    }
    // When this click fails, Control is still held down. It is released before returning, since
    // otherwise the user's next keys would act as shortcuts; the result of that release is ignored
    // because the click error is the one reported.
    if (auto r = (*sim)->key(keys::V, Direction::Click); !r) {
        (void)(*sim)->key(keys::Control, Direction::Release);
        snapshot.restore(cb);
        out.error = injection_failure("Failed to press v: " + r.error().to_string());
        return out;
    }
    if (auto r = (*sim)->key(keys::Control, Direction::Release); !r) {
        // "v" went out with Control held: the target may have pasted, and may
        // still read the clipboard, so it keeps the text.
        out.error = injection_failure("Failed to release modifier: " + r.error().to_string(), true);
        return out;
    }
    return out;
}

// Expects text that is already normalized, so one comparison value serves repeated checks. A
// clipboard that cannot be read as text, for example because an image was copied meanwhile, counts
// as no longer holding ours.
bool clipboard_holds(Clipboard& cb, const std::string& expected_normal) {
    auto now = cb.get_text();
    return now && normalize_for_comparison(*now) == expected_normal;
}

// One paste against a snapshot taken before the attempts.
runtime::Task<InjectResult> paste_with_snapshot(std::string text, const ClipboardSnapshot& snapshot,
                                                const platform::DesktopSession& desktop) {
    // The lambda borrows this frame's text and the caller's snapshot and desktop. Both callers
    // await this coroutine directly from the frame that owns them, so the references stay valid
    // across the suspensions.
    auto started = co_await runtime::blocking([&] { return start_paste(text, snapshot, desktop); });
    if (started.error) co_return std::unexpected(*started.error);
    Clipboard& cb = *started.clipboard;
    const std::string expected = normalize_for_comparison(text);

    // The target reads the clipboard some time after the key press. Restoring at once could make
    // it paste the old content instead of the dictated text.
    co_await sleep_for(350ms);
    // If something else was copied during the wait, writing the snapshot back would destroy that
    // newer content, so the paste ends as a success without a restore.
    const bool still_ours =
        co_await runtime::blocking([&] { return clipboard_holds(cb, expected); });
    if (!still_ours) {
        log::debug(kInjectionLog, "Clipboard already changed after paste, skipping restore");
        co_return InjectResult{};
    }
    // Gives slow targets up to three further waits of 100 ms. With the first wait of 350 ms the
    // restore comes about 650 ms after the paste at the latest, not counting the clipboard reads.
    for (int poll = 1; poll <= 3; ++poll) {
        co_await sleep_for(100ms);
        const bool held = co_await runtime::blocking([&] {
            auto now = cb.get_text();
            return normalize_for_comparison(now.value_or("")) == expected;
        });
        if (!held) {
            log::debug(kInjectionLog, "Clipboard consumed by app after {} extra polls", poll);
            break;
        }
    }
    co_await runtime::blocking([&] { snapshot.restore(cb); });
    co_return InjectResult{};
}

}  // namespace

std::string_view to_string(InjectionMethod method) {
    switch (method) {
        case InjectionMethod::Keystrokes: return "Keystrokes";
        case InjectionMethod::Clipboard: return "Clipboard";
        case InjectionMethod::AccessibilityAPI: return "AccessibilityAPI";
        case InjectionMethod::Auto: return "Auto";
    }
    // Reached only for a value that matches no enumerator, such as one cast from an integer. The
    // switch has no default, so a compiler can warn when a new enumerator lacks a case.
    return "Auto";
}

InjectionMethod resolve_method(InjectionMethod configured) {
    return configured == InjectionMethod::Auto ? InjectionMethod::Clipboard : configured;
}

ClipboardSnapshot ClipboardSnapshot::capture(Clipboard& clipboard) {
    // An image is tried first, so a clipboard that offers both an image and text is remembered as
    // the image alone. If neither can be read the snapshot stays empty.
    if (auto image = clipboard.get_image()) return ClipboardSnapshot{std::move(*image)};
    if (auto text = clipboard.get_text()) return ClipboardSnapshot{std::move(*text)};
    return {};
}

void ClipboardSnapshot::restore(Clipboard& clipboard) const {
    // An empty snapshot matches neither branch and writes nothing, so the clipboard then keeps
    // whatever it holds.
    if (const auto* t = text()) {
        if (auto r = clipboard.set_text(*t); !r)
            log::warn(kInjectionLog, "Failed to restore clipboard text: {}", r.error().to_string());
    } else if (const auto* i = image()) {
        if (auto r = clipboard.set_image(*i); !r)
            log::warn(kInjectionLog, "Failed to restore clipboard image: {}",
                      r.error().to_string());
    }
}

// Lets a text and its clipboard copy compare equal despite harmless differences: " a\r\nb " and
// "a\nb" both become "a\nb". The result serves comparisons; what gets typed or pasted is the
// unchanged text.
std::string normalize_for_comparison(std::string_view text) {
    std::string composed(text);
    // g_utf8_normalize returns null for invalid UTF-8, and the raw bytes are then compared as they
    // are. The returned buffer belongs to the caller, hence the g_free after the copy.
    if (gchar* nfc =
            g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC)) {
        composed = nfc;
        g_free(nfc);
    }
    std::string trimmed(identity::trim_unicode(composed));
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        // Drops a carriage return only when a line feed follows directly; a lone one is kept and
        // still counts as a difference.
        if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') continue;
        out.push_back(trimmed[i]);
    }
    return out;
}

bool clipboard_fallback_permitted(const identity::PrivacySettings& privacy,
                                  std::optional<std::string_view> app_name,
                                  std::optional<std::string_view> window_title, bool forbidden) {
    // The caller's ban comes before the other rules, so neither missing target details nor
    // disabled detection can lift it.
    if (forbidden) return false;
    // With neither a name nor a title there is nothing to match patterns against, and the
    // clipboard is permitted. One of the two is enough to go on to the pattern check.
    if (!app_name && !window_title) return true;
    if (!privacy.sensitive_app_detection || privacy.sensitive_app_patterns.empty()) return true;
    return !identity::foreground_matches_sensitive_patterns(privacy.sensitive_app_patterns,
                                                            app_name.value_or(""), window_title);
}

InputSimulatorSettings input_simulator_settings() {
    // Names no Wayland display: the simulator works through X11 (XTest on an
    // X11 or XWayland display) only.
    return InputSimulatorSettings{std::nullopt, std::string("orvel-x11-only")};
}

std::string friendly_injection_target_label(std::optional<std::string_view> app_name) {
    // A missing name, the program's own process and a name that is empty after stripping all end
    // in the generic label. The suffix is removed repeatedly and case-sensitively: "a.exe.exe"
    // gives "a", and ".exe" alone gives "your app".
    if (app_name && !identity::is_orvel_process(*app_name)) {
        std::string_view name = *app_name;
        while (name.ends_with(".exe")) name.remove_suffix(4);
        if (!name.empty()) return std::string(name);
    }
    return "your app";
}

InjectResult TextInjector::type_text_blocking(const std::string& text, std::uint64_t delay_ms) {
    auto sim = new_simulator();
    if (!sim) return std::unexpected(injection_failure(sim.error().to_string()));
    InputSimulator& s = **sim;
    const auto delay = std::chrono::milliseconds(delay_ms);
    // sent_any is asked at the moment of failure, so an error before the first key event can be
    // retried while a later one is marked as maybe inserted.
    const auto typed_fail = [&](std::string message) {
        return std::unexpected(injection_failure(std::move(message), s.sent_any()));
    };

    // The views point into text, which must stay alive and unchanged until typing ends.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        // Line feeds are split off because they are sent as Return key clicks. "a\nb\n" gives "a",
        // "b" and an empty last line, hence two Returns; an empty text gives one empty line and
        // types nothing.
        const std::size_t nl = text.find('\n', start);
        lines.emplace_back(std::string_view(text).substr(
            start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Without a delay a whole line goes out in one call, and empty lines are skipped so the
        // simulator gets no empty text.
        if (delay_ms == 0) {
            if (!line.empty())
                if (auto r = s.text(line); !r)
                    return typed_fail("Failed to type text: " + r.error().to_string());
        } else {
            // One character at a time, pausing between characters of a line.
            const std::u32string chars = decode_utf8(line);
            // The decoded characters only supply the count; the bytes sent are cut from the UTF-8
            // line itself, with offset marking the start of the current character.
            std::size_t offset = 0;
            for (std::size_t k = 0; k < chars.size(); ++k) {
                const auto b0 = static_cast<unsigned char>(line[offset]);
                // The lead byte gives the length of the UTF-8 sequence: "é" starts with 0xC3,
                // falls in the range from 0xC0 and takes 2 bytes, while "€" starts with 0xE2 and
                // takes 3.
                const std::size_t len = b0 < 0x80    ? 1
                                        : b0 >= 0xF0 ? 4
                                        : b0 >= 0xE0 ? 3
                                        : b0 >= 0xC0 ? 2
                                                     : 1;
                if (k > 0) std::this_thread::sleep_for(delay);
                if (auto r = s.text(line.substr(offset, len)); !r)
                    return typed_fail("Failed to type text: " + r.error().to_string());
                offset += len;
            }
        }
        if (i + 1 < lines.size()) {
            if (auto r = s.key(keys::Return, Direction::Click); !r)
                return typed_fail("Failed to type Return: " + r.error().to_string());
            // The pause after a Return stands in for the one skipped before the first character of
            // the next line. "ab\nc" with a delay of 10 therefore pauses twice, 20 ms in all.
            if (delay_ms > 0) std::this_thread::sleep_for(delay);
        }
    }
    return {};
}

runtime::Task<InjectResult> TextInjector::inject_via_keystrokes(std::string text,
                                                                std::uint64_t delay_ms) {
    // Success without creating a simulator, so an empty text cannot fail for want of a display.
    if (text.empty()) co_return InjectResult{};
    try {
        // By reference: this frame outlives the blocking call it awaits.
        co_return co_await runtime::blocking(
            [&text, delay_ms] { return type_text_blocking(text, delay_ms); });
    } catch (const std::exception& e) {
        // The typing task may have typed part of the text before it was lost.
        co_return std::unexpected(injection_failure(
            std::string("keystroke injection task join error: ") + e.what(), true));
    }
}

runtime::Task<InjectResult> TextInjector::inject_via_clipboard(std::string text,
                                                               platform::DesktopSession desktop) {
    // A single attempt without retries. The snapshot lives in this frame because
    // paste_with_snapshot takes it by reference.
    const ClipboardSnapshot snapshot =
        co_await runtime::blocking([&] { return capture_fresh(desktop); });
    co_return co_await paste_with_snapshot(std::move(text), snapshot, desktop);
}

runtime::Task<InjectResult> TextInjector::inject_with_config(std::string text,
                                                             InjectionSettings settings,
                                                             platform::DesktopSession desktop) {
    const InjectionMethod method = resolve_method(settings.injection_method);
    log::debug(kInjectionLog, "Injecting {} chars via {}", text.size(), to_string(method));

    // The user's clipboard is taken once: after a failed attempt it is put
    // back, so a retry never mistakes the dictated text for the user's.
    std::optional<ClipboardSnapshot> snapshot;
    // Skipped for typing, which leaves the clipboard alone, and for zero attempts. The condition
    // covers every case in which the loop below dereferences the snapshot.
    if (method != InjectionMethod::Keystrokes && settings.retry_attempts > 0)
        snapshot = co_await runtime::blocking([&] { return capture_fresh(desktop); });

    std::optional<InjectionFailure> last;
    for (std::uint32_t attempt = 1; attempt <= settings.retry_attempts; ++attempt) {
        // (No co_await inside ?: — g++ 12 destroys such temporaries twice.)
        InjectResult r;
        // Any method other than Keystrokes pastes. The text is passed as a copy, so it is still
        // there for the next attempt.
        if (method == InjectionMethod::Keystrokes)
            r = co_await inject_via_keystrokes(text, settings.keystroke_delay_ms);
        else
            r = co_await paste_with_snapshot(text, *snapshot, desktop);
        if (r) co_return r;
        last = r.error();
        // Part of the text may be in the window already: another attempt would
        // insert it twice.
        if (last->maybe_inserted) break;
        // No wait follows the last attempt: three attempts with a delay of 100 ms wait twice, 200
        // ms in all.
        if (attempt < settings.retry_attempts) {
            log::warn(kInjectionLog, "Injection attempt {} failed, retrying in {}ms: {}", attempt,
                      settings.retry_delay_ms, last->message);
            co_await sleep_for(std::chrono::milliseconds(settings.retry_delay_ms));
        }
    }
    // The loop body did not run, which happens when retry_attempts is 0; there is then no recorded
    // failure to report.
    if (!last) co_return std::unexpected(injection_failure("Injection failed"));
    co_return std::unexpected(*last);
}

namespace {

// Plays the whole event list repeat times on one simulator and stops at the first event that
// fails. The events go out without pauses between them.
Result<void> key_sequence(std::initializer_list<std::pair<std::uint32_t, Direction>> events,
                          std::uint32_t repeat = 1) {
    auto sim = new_simulator();
    if (!sim) return fail(sim.error());
    for (std::uint32_t i = 0; i < repeat; ++i)
        for (const auto& [key, direction] : events)
            if (auto r = (*sim)->key(key, direction); !r)
                return fail("input simulator: " + r.error().to_string());
    return {};
}

}  // namespace

Result<void> TextInjector::inject_return() {
    return key_sequence({{keys::Return, Direction::Click}});
}

Result<void> TextInjector::inject_undo() {
    return key_sequence({{keys::Control, Direction::Press},
                         {keys::Z, Direction::Click},
                         {keys::Control, Direction::Release}});
}

Result<void> TextInjector::inject_backspaces(std::uint32_t count) {
    // Returns before a simulator is created, so a request for zero backspaces succeeds even where
    // none is available.
    if (count == 0) return {};
    return key_sequence({{keys::BackSpace, Direction::Click}}, count);
}

}  // namespace orvel::injection
