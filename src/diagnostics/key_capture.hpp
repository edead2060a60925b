#pragma once
// Timed key captures for the hotkey probes: a key listener of their own (X11
// RECORD) for a fixed window; the global hotkeys keep working meanwhile.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace orvel::diagnostics {

struct TestEvent {
    std::string timestamp;   // local RFC 3339
    std::string event_type;  // "KeyDown", "KeyUp"
    std::string key;         // "ControlLeft", "KeyA", "Unknown(191)"
};

inline constexpr std::size_t kMaxCapturedEvents = 500;

void to_json(nlohmann::ordered_json& out, const TestEvent& e);

struct KeyCaptureResult {
    bool success = false;
    std::uint64_t keys_captured = 0;
    std::uint64_t duration_secs = 0;
    std::vector<std::string> modifier_keys_seen;
    std::vector<std::string> errors;
};
void to_json(nlohmann::ordered_json& out, const KeyCaptureResult& r);

struct HotkeyMatchResult {
    bool success = false;
    std::string hotkey_str;
    bool parsed_successfully = false;
    std::optional<std::string> parse_error;
    std::vector<TestEvent> test_events;
    bool would_trigger = false;
    std::vector<std::string> errors;
};
void to_json(nlohmann::ordered_json& out, const HotkeyMatchResult& r);

struct HookInstallationResult {
    bool success = true;
    std::string hook_handle = "N/A";
    std::uint32_t error_code = 0;
    std::string error_message;
    std::uint32_t thread_id = 0;
    std::vector<std::string> recommendations;
};
void to_json(nlohmann::ordered_json& out, const HookInstallationResult& r);

// Listens for `window`, then returns the events seen, oldest first (at most
// 500). A listener that cannot start is a warning in the log, not an error.
Result<std::vector<TestEvent>> timed_capture(std::chrono::milliseconds window);

// The window clamped to 1..120 s.
Result<KeyCaptureResult> test_key_capture(std::uint64_t requested_secs);
// Parses the hotkey (answering at once when it does not parse), then listens
// 10 s (`window` in tests) and checks every part was pressed.
Result<HotkeyMatchResult> test_hotkey_matching(
    const std::string& hotkey, std::chrono::milliseconds window = std::chrono::seconds(10));

// The match verdict over a capture: every required modifier and the main key
// pressed somewhere in it.
bool combination_pressed(const std::string& hotkey_text, const std::vector<TestEvent>& events);

// This platform has no low-level keyboard hook; fixed values.
HookInstallationResult probe_wh_keyboard_ll();

}  // namespace orvel::diagnostics
