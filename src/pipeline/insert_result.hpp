#pragma once
// The last step of a dictation: bring the text to the window it was meant
// for (or to the clipboard for a re-transcription), run the spoken edit
// steps, press Return when asked, and when the text cannot go in, leave it on
// the clipboard as a pending insertion; never type into another window. Also
// the same road for the text results of voice commands and voice edits, and
// the memory of the last inserted text that the next dictation edits.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "focus/linux_origin.hpp"
#include "injection/edit_action.hpp"
#include "injection/text_injector.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app_state {
struct AppState;
class NotificationSink;
}  // namespace orvel::app_state
namespace orvel::pipeline {

class SessionHooks;

using injection::EditAction;

inline constexpr std::string_view kCopyFailedMessage = "Could not copy text to clipboard";
inline constexpr std::string_view kSensitiveBlockedMessage =
    "Direct injection blocked for this app \u2014 text saved in Orvel only";

struct InsertRequest {
    std::string text;  // may be empty when only edit steps were spoken
    std::vector<EditAction> edit_actions;
    bool press_enter = false;
    bool insert_result = true;  // false: a re-transcription, copied and never typed
    std::optional<focus::LinuxFocusTarget> focus_target;
    std::optional<std::string> target_app_name;
    bool sensitive = false;
    config::AppConfig config;
    runtime::CancellationToken token;
};

enum class InsertEnd {
    Delivered,     // the text (or its edit steps) went in; a re-transcription's, copied or not
    NotDelivered,  // blocked or failed; the overlay shows the clipboard offer or an error
    Cancelled,     // the cancel won the compositor insert
};

runtime::Task<InsertEnd> insert_dictation_result(app_state::AppState& state,
                                                 pipeline::SessionHooks& hooks,
                                                 InsertRequest request);

enum class ResultVariant { Command, VoiceEdit };

struct CommandInsertRequest {
    std::string text;
    config::AppConfig config;
    std::optional<focus::LinuxFocusTarget> focus_target;  // saved at the start, if any
    std::optional<std::string> target_app_name;
    bool sensitive = false;
    bool press_enter = false;
    std::string completion_body;  // "Command complete", "Text replaced"
    ResultVariant variant = ResultVariant::Command;
};

// Typed only into a saved X11 window that the focus preparation finds in
// front; any other target only by the compositor's road, else offered on the
// clipboard. True when the clipboard offer was shown (a pending insertion is
// stored); an error is the message the caller shows as the overlay's error.
using CommandInsertResult = std::expected<bool, std::string>;

runtime::Task<CommandInsertResult> inject_command_or_voice_edit_text(app_state::AppState& state,
                                                                     pipeline::SessionHooks& hooks,
                                                                     CommandInsertRequest request);

// Whether the text may be left on the clipboard: never for a sensitive
// dictation or an application the sensitive patterns match.
bool clipboard_fallback_permitted(const config::AppConfig& config,
                                  const std::optional<std::string>& app_name, bool sensitive);

// The formatting settings with the application's rule applied and the method
// made concrete: Keystrokes for a sensitive application; for Auto, Keystrokes
// into a terminal emulator and Clipboard elsewhere.
config::FormattingConfig effective_formatting(const config::AppConfig& config,
                                              const std::optional<std::string>& app_name,
                                              bool sensitive);
injection::InjectionSettings injection_settings(const config::FormattingConfig& formatting);

// The memory of the last inserted text. Without a window the place is
// forgotten, so no quick edit acts on a text that was only copied.
runtime::Task<void> remember_inserted_text(app_state::AppState& state, const std::string& text);
runtime::Task<void> remember_inserted_text(app_state::AppState& state, const std::string& text,
                                           const std::optional<focus::LinuxFocusTarget>& where);
runtime::Task<void> remember_edit_actions(app_state::AppState& state,
                                          const std::vector<EditAction>& edits);

}  // namespace orvel::pipeline
