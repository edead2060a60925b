/*
 * Tries up to three ways to insert a text, from an input-method commit through a clipboard paste
 * to typed keycodes, and returns the label of the one that worked. The next way is tried only
 * while nothing can have reached the window: a partial commit or a failed Ctrl+V ends the call
 * with an error, while a failed clipboard copy moves on to typing.
 */
#include "injection/wayland_insert.hpp"

#include <chrono>
#include <thread>

#include "injection/paste_clipboard.hpp"
#include "injection/wayland_vk.hpp"
#include "log/log.hpp"

namespace orvel::injection {

std::expected<LinuxCompositorOutcome, InjectionFailure> inject_wayland_text_sync(
    const std::string& text, bool clipboard_allowed, const platform::DesktopSession& desktop) {
    switch (try_ime_commit_string(text)) {
        case ImeCommit::Committed: return LinuxCompositorOutcome::Inserted("wayland-ime");
        case ImeCommit::Partial:
            // Typing or pasting now would put the committed pieces in twice.
            return std::unexpected(
                InjectionFailure{"maybe inserted: the input method stopped partway", true});
        case ImeCommit::NotCommitted: break;
    }

    if (clipboard_allowed) {
        // Taken before begin_paste_clipboard replaces the contents, and handed to paste_sent once
        // the keystroke is out.
        ClipboardSnapshot previous = capture_clipboard_for_paste(desktop);
        auto paste = begin_paste_clipboard(text, desktop);
        if (!paste) {
            log::warn(
                kLinuxInjectionLog,
                "Linux compositor paste: clipboard copy failed ({}); falling back to keycodes",
                paste.error().to_string());
        } else {
            // The text stays on the clipboard, served until another program takes it.
            if (auto r = vk::tap_key(vk::kKeyV, true, 1); !r)
                return std::unexpected(InjectionFailure{r.error().to_string(), false, true});
            std::move(*paste).paste_sent(std::move(previous));
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
            log::info(kLinuxInjectionLog, "Linux compositor insert: virtual-keyboard Ctrl+V");
            return LinuxCompositorOutcome::Inserted("wayland-vk-paste");
        }
    }

    // Names no X11 display, so only the Wayland virtual keyboard types.
    auto sim = create_input_simulator(
        InputSimulatorSettings{std::string(":orvel-wayland-only"), std::nullopt});
    if (!sim)
        return std::unexpected(InjectionFailure{
            "Wayland virtual-keyboard connect failed: " + sim.error().to_string(), false});
    // Clears modifiers on this virtual keyboard before typing; the results are dropped because a
    // broken connection shows up again in text(). Releases leave sent_any() false, so if text()
    // fails before its first key, the failure is reported as nothing inserted.
    for (const std::uint32_t modifier : {keys::Control, keys::Alt, keys::Shift, keys::Meta})
        (void)(*sim)->key(modifier, Direction::Release);
    if (auto r = (*sim)->text(text); !r)
        return std::unexpected(InjectionFailure{
            "Wayland virtual-keyboard type failed: " + r.error().to_string(), (*sim)->sent_any()});
    return LinuxCompositorOutcome::Inserted("wayland-vk-keycodes");
}

}  // namespace orvel::injection
