#pragma once
// The portable last step of an insert: type the text or paste it through the
// clipboard (set, Ctrl+V, give the old content back), plus single key
// actions, the clipboard snapshot, the sensitive-app clipboard rule and the
// label under which the target is named to the user.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "identity/process_match.hpp"
#include "injection/clipboard.hpp"
#include "injection/input_simulator.hpp"
#include "runtime/runtime.hpp"

namespace orvel::injection {

inline constexpr const char* kInjectionLog = "orvel_voice::injection";

enum class InjectionMethod { Keystrokes, Clipboard, AccessibilityAPI, Auto };
std::string_view to_string(InjectionMethod method);
// Auto pastes like Clipboard; AccessibilityAPI pastes too.
InjectionMethod resolve_method(InjectionMethod configured);

// The formatting-section fields the injector reads (the caller applies its
// per-application rule first).
struct InjectionSettings {
    InjectionMethod injection_method = InjectionMethod::Auto;
    std::uint64_t keystroke_delay_ms = 10;
    std::uint32_t retry_attempts = 3;
    std::uint64_t retry_delay_ms = 100;
};

// A failed insert. `maybe_inserted` marks a failure after part of the text
// may already have reached the window: the text must not be sent again.
struct InjectionFailure {
    std::string message;
    bool maybe_inserted = false;
    // The text is on the clipboard for the user (the paste keys failed after
    // it was put there): offer it, never copy it a second time.
    bool clipboard_offered = false;
};
using InjectResult = std::expected<void, InjectionFailure>;

// What the clipboard held before a paste: an image, a text, or nothing.
struct ClipboardSnapshot {
    std::variant<std::monostate, ClipboardImage, std::string> content;

    static ClipboardSnapshot capture(Clipboard& clipboard);
    // Writes the content back; a failure is logged, never returned.
    void restore(Clipboard& clipboard) const;
    bool empty() const { return std::holds_alternative<std::monostate>(content); }
    const std::string* text() const { return std::get_if<std::string>(&content); }
    const ClipboardImage* image() const { return std::get_if<ClipboardImage>(&content); }
};

// NFC, trimmed of Unicode white space, "\r\n" folded to "\n".
std::string normalize_for_comparison(std::string_view text);

// May the text go through the clipboard for this target? The captured window
// title is matched by title patterns.
bool clipboard_fallback_permitted(const identity::PrivacySettings& privacy,
                                  std::optional<std::string_view> app_name,
                                  std::optional<std::string_view> window_title, bool forbidden);

InputSimulatorSettings input_simulator_settings();
std::string friendly_injection_target_label(std::optional<std::string_view> app_name);

class TextInjector {
public:
    // A paste keeps the clipboard of `desktop`.
    static runtime::Task<InjectResult> inject_with_config(std::string text,
                                                          InjectionSettings settings,
                                                          platform::DesktopSession desktop);
    static runtime::Task<InjectResult> inject_via_keystrokes(std::string text,
                                                             std::uint64_t delay_ms);
    static runtime::Task<InjectResult> inject_via_clipboard(std::string text,
                                                            platform::DesktopSession desktop);

    static Result<void> inject_return();
    static Result<void> inject_undo();
    static Result<void> inject_backspaces(std::uint32_t count);

    // Typing on the calling thread (the blocking part of inject_via_keystrokes).
    static InjectResult type_text_blocking(const std::string& text, std::uint64_t delay_ms);
};

}  // namespace orvel::injection
