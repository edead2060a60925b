#include "diagnostics/key_capture.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "diagnostics/local_time.hpp"
#include "hotkey/key.hpp"
#include "hotkey/parse.hpp"
#include "hotkey/x11_record.hpp"
#include "log/log.hpp"

namespace orvel::diagnostics {

namespace {

constexpr std::string_view kCaptureLog = "orvel_voice::diagnostics::key_capture";
constexpr std::string_view kTestLog = "orvel_voice::diagnostics::hotkey_test";

// Shared by the listener thread and the capture; outlives whichever ends last.
struct CaptureShared {
    std::mutex mutex;
    std::deque<TestEvent> events;
    std::optional<std::string> listener_error;
    std::unique_ptr<hotkey::X11KeyRecorder> recorder;  // set once open succeeded
    bool stopped = false;
};

bool contains(const std::string& s, std::string_view part) {
    return s.find(part) != std::string::npos;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const TestEvent& e) {
    out = nlohmann::ordered_json::object();
    out["timestamp"] = e.timestamp;
    out["event_type"] = e.event_type;
    out["key"] = e.key;
}

void to_json(nlohmann::ordered_json& out, const KeyCaptureResult& r) {
    out = nlohmann::ordered_json::object();
    out["success"] = r.success;
    out["keys_captured"] = r.keys_captured;
    out["duration_secs"] = r.duration_secs;
    out["modifier_keys_seen"] = r.modifier_keys_seen;
    out["errors"] = r.errors;
}

void to_json(nlohmann::ordered_json& out, const HotkeyMatchResult& r) {
    out = nlohmann::ordered_json::object();
    out["success"] = r.success;
    out["hotkey_str"] = r.hotkey_str;
    out["parsed_successfully"] = r.parsed_successfully;
    out["parse_error"] = r.parse_error ? nlohmann::ordered_json(*r.parse_error) : nullptr;
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const auto& e : r.test_events) {
        nlohmann::ordered_json j;
        to_json(j, e);
        events.push_back(std::move(j));
    }
    out["test_events"] = std::move(events);
    out["would_trigger"] = r.would_trigger;
    out["errors"] = r.errors;
}

void to_json(nlohmann::ordered_json& out, const HookInstallationResult& r) {
    out = nlohmann::ordered_json::object();
    out["success"] = r.success;
    out["hook_handle"] = r.hook_handle;
    out["error_code"] = r.error_code;
    out["error_message"] = r.error_message;
    out["thread_id"] = r.thread_id;
    out["recommendations"] = r.recommendations;
}

Result<std::vector<TestEvent>> timed_capture(std::chrono::milliseconds window) {
    auto shared = std::make_shared<CaptureShared>();
    std::thread listener([shared] {
        auto opened = hotkey::X11KeyRecorder::open();
        if (!opened) {
            std::lock_guard lock(shared->mutex);
            shared->listener_error = opened.error().to_string();
            return;
        }
        hotkey::X11KeyRecorder* recorder = opened->get();
        {
            std::lock_guard lock(shared->mutex);
            shared->recorder = std::move(*opened);
            if (shared->stopped) return;
        }
        auto on_key = [shared](hotkey::KeyEventType type, const hotkey::Key& key) {
            TestEvent e{local_rfc3339(std::chrono::system_clock::now()),
                        type == hotkey::KeyEventType::Press ? "KeyDown" : "KeyUp",
                        hotkey::key_debug(key)};
            std::lock_guard lock(shared->mutex);
            shared->events.push_back(std::move(e));
            while (shared->events.size() > kMaxCapturedEvents) shared->events.pop_front();
        };
        auto ran = recorder->run(on_key);
        if (!ran) {
            std::lock_guard lock(shared->mutex);
            if (!shared->stopped) shared->listener_error = ran.error().to_string();
        }
    });

    // The window is a fixed wait by design: the user presses keys meanwhile.
    std::this_thread::sleep_for(window);

    std::vector<TestEvent> out;
    std::optional<std::string> error;
    {
        std::lock_guard lock(shared->mutex);
        shared->stopped = true;
        if (shared->recorder) shared->recorder->stop();
        out.assign(shared->events.begin(), shared->events.end());
        error = shared->listener_error;
    }
    listener.join();
    if (error) log::warn(kCaptureLog, "[DIAGNOSTIC] Key listener ended: {}", *error);
    return out;
}

Result<KeyCaptureResult> test_key_capture(std::uint64_t requested_secs) {
    const std::uint64_t secs = std::clamp<std::uint64_t>(requested_secs, 1, 120);
    log::info(kTestLog,
              "[DIAGNOSTIC] Key capture for {}s — press modifiers and letter keys as needed.",
              secs);
    auto events = timed_capture(std::chrono::seconds(secs));
    if (!events) return std::unexpected(events.error());
    KeyCaptureResult r;
    for (const auto& e : *events) {
        if (!(contains(e.key, "Control") || contains(e.key, "Shift") || contains(e.key, "Alt") ||
              contains(e.key, "Meta")))
            continue;
        if (std::find(r.modifier_keys_seen.begin(), r.modifier_keys_seen.end(), e.key) ==
            r.modifier_keys_seen.end())
            r.modifier_keys_seen.push_back(e.key);
    }
    r.keys_captured = events->size();
    r.success = r.keys_captured > 0;
    r.duration_secs = secs;
    if (!r.success) {
        r.errors.emplace_back("No keys were captured.");
        r.errors.emplace_back(
            "If you pressed keys, another app or policy may be blocking input capture.");
    }
    return r;
}

bool combination_pressed(const std::string& hotkey_text, const std::vector<TestEvent>& events) {
    auto parsed = hotkey::parse_hotkey(hotkey_text);
    if (!parsed) return false;
    bool ctrl = false, alt = false, shift = false, meta = false, main = false;
    const std::optional<std::string> main_name =
        parsed->main_key ? std::optional(hotkey::key_debug(*parsed->main_key)) : std::nullopt;
    for (const auto& e : events) {
        if (e.event_type != "KeyDown") continue;
        ctrl |= contains(e.key, "Control");
        alt |= contains(e.key, "Alt");
        shift |= contains(e.key, "Shift");
        meta |= contains(e.key, "Meta");
        if (main_name && e.key == *main_name) main = true;
    }
    return (!parsed->ctrl || ctrl) && (!parsed->alt || alt) && (!parsed->shift || shift) &&
           (!parsed->meta || meta) && (!main_name || main);
}

Result<HotkeyMatchResult> test_hotkey_matching(const std::string& hotkey,
                                               std::chrono::milliseconds window) {
    HotkeyMatchResult r;
    r.hotkey_str = hotkey;
    auto parsed = hotkey::parse_hotkey(hotkey);
    if (!parsed) {
        r.parse_error = parsed.error();
        r.errors.push_back("Invalid hotkey string: " + parsed.error());
        return r;
    }
    log::info(kTestLog,
              "[DIAGNOSTIC] Hotkey match test — press the combination within 10 seconds.");
    auto events = timed_capture(window);
    if (!events) return std::unexpected(events.error());
    r.parsed_successfully = true;
    r.would_trigger = combination_pressed(hotkey, *events);
    r.success = r.would_trigger;
    r.test_events = std::move(*events);
    if (!r.would_trigger)
        r.errors.emplace_back("Expected combination was not detected in the capture window.");
    return r;
}

HookInstallationResult probe_wh_keyboard_ll() {
    HookInstallationResult r;
    r.error_message =
        "WH_KEYBOARD_LL is Windows-only; this build listens to keys through its own key "
        "listener (X11 RECORD) or the desktop's global-shortcuts portal.";
    r.recommendations = {"No low-level Windows hook is used on this OS.",
                         "If hotkeys fail here, check desktop environment permissions and "
                         "shortcuts."};
    return r;
}

}  // namespace orvel::diagnostics
