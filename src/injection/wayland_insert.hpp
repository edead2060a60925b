#pragma once
// Inserting on Wayland compositors that offer the input-method and
// virtual-keyboard protocols: an input-method commit, else a clipboard paste
// with Ctrl+V on a virtual keyboard, else keycode typing. Blocking; each call
// opens and closes its own connection.
#include <cstdint>
#include <expected>
#include <string>

#include "injection/text_injector.hpp"

namespace orvel::injection {

inline constexpr const char* kImeLog = "orvel_voice::injection::ime";
inline constexpr const char* kLinuxInjectionLog = "orvel_voice::injection::linux";

// Inserted with the label of the back end ("wayland-ime", "wayland-vk-paste",
// "wayland-vk-keycodes", "wayland-libei"), clipboard offered (the text was
// left on the clipboard for the user and the insert is not claimed), or not
// inserted.
struct LinuxCompositorOutcome {
    bool inserted = false;
    std::string label;
    // Not inserted, yet part of the text may have reached the window (an
    // emulated-input send cut off at its time limit): never insert it again.
    bool maybe_inserted = false;
    bool clipboard_offered = false;
    static LinuxCompositorOutcome Inserted(std::string label) { return {true, std::move(label)}; }
    static LinuxCompositorOutcome NotInserted() { return {false, {}}; }
    static LinuxCompositorOutcome ClipboardOffered() { return {false, {}, false, true}; }
};

enum class ImeCommit {
    Committed,     // the whole text went in
    NotCommitted,  // nothing went in; another road may be tried
    Partial,       // some pieces went in before the input method stopped
};

// Input-method commits are cut into pieces of at most this many bytes, each
// ending on a character boundary.
inline constexpr std::size_t kImePieceBytes = 4000;
std::vector<std::string_view> split_commit_pieces(std::string_view text,
                                                  std::size_t max_bytes = kImePieceBytes);

ImeCommit try_ime_commit_string(const std::string& text);

// A failure with maybe_inserted set means part of the text is in the window.
// The paste keeps the clipboard of `desktop`.
std::expected<LinuxCompositorOutcome, InjectionFailure> inject_wayland_text_sync(
    const std::string& text, bool clipboard_allowed, const platform::DesktopSession& desktop);

}  // namespace orvel::injection
