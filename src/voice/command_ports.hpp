#pragma once
// What the voice-command actions reach of the desktop around them: the URL
// opener, the clipboard, the key injector, the overlay's status line and
// command notch, desktop notifications, window events and the notes
// database. The program passes its real neighbours (app/voice_command_ports);
// tests pass recorders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "runtime/runtime.hpp"

namespace orvel::voice {

enum class KeyAction { Return, Undo, Backspace };

// One "command-notch-progress" while a language model answers for review.
struct CommandNotchProgress {
    std::string command_id;
    std::string command_name;
    std::string instruction;
    std::string stage;
    std::vector<std::string> context_sources;
    std::optional<std::string> partial_text;
    std::optional<std::string> target_app_label;
};

// The event's JSON text, keys in alphabetical order.
std::string command_notch_progress_json(const CommandNotchProgress& progress);

class CommandPorts {
public:
    virtual ~CommandPorts() = default;

    // The desktop's default handler, no specific program; does not wait for it.
    virtual Result<void> open_uri(const std::string& uri) = 0;
    // Blocks until the clipboard owner serves the text (seconds when the
    // display does not answer): the actions call it through copy_text below.
    virtual Result<void> copy_to_clipboard(const std::string& text) = 0;
    // Types on the display: the actions call it through press below.
    virtual Result<void> press_key(KeyAction key) = 0;
    // The overlay's "Status" event (no highlight).
    virtual void show_status(const std::string& message) = 0;
    // A desktop notification titled by the program, handed over and not
    // waited for (a failure to show it is logged).
    virtual void notify(const std::string& body) = 0;
    // An event to every window; `payload_json` is JSON text ("null" for none).
    virtual void emit_to_windows(const std::string& event, const std::string& payload_json) = 0;
    // Opens or updates the command notch (overlay, panel applets, windows).
    virtual void command_notch_progress(const CommandNotchProgress& progress) = 0;
    // data.db; none: the data directory's own.
    virtual std::optional<std::filesystem::path> database_file() { return std::nullopt; }
};

// The two calls that wait on the desktop, run on the blocking pool so that no
// io thread of the run time waits for a display or a clipboard owner.
runtime::Task<Result<void>> copy_text(CommandPorts& ports, std::string text);
runtime::Task<Result<void>> press(CommandPorts& ports, KeyAction key);

}  // namespace orvel::voice
