#pragma once
// GNOME Shell headless: gnome-shell --headless with a virtual monitor and
// Xwayland, xdg-desktop-portal-gnome behind the real xdg-desktop-portal,
// a private system bus (with stand-in login and power managers for Debian
// 12's shell); Debian 12's GNOME 43 or Debian 13's 48. A test extension in
// the world's data folder switches on the shell's unsafe mode, so windows
// are listed and activated with Shell.Eval and the screen is taken with
// Shell.Screenshot; keys come from mutter's own RemoteDesktop session.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "peers/desktop_world.hpp"

namespace orvel::test {

// A window's frame in screen pixels.
struct WorldFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class GnomeWorld : public DesktopWorld {
public:
    // Throws std::runtime_error when a part of the desktop does not come up.
    explicit GnomeWorld(DebianRelease debian);
    ~GnomeWorld() override;

    std::string desktop() const override { return "GNOME"; }
    Result<std::vector<WorldWindow>> windows() override;
    Result<void> activate(pid_t pid) override;
    Result<std::unique_ptr<WorldTarget>> open_editor() override;
    Result<std::filesystem::path> screenshot(const std::string& name) override;

    // Evaluates JavaScript in the shell; its result as the shell shows it.
    Result<std::string> eval(const std::string& script);
    // A dialog of the desktop's (a portal's consent, GNOME's "Add Keyboard
    // Shortcuts") answered as a user does: its window, found by a title
    // holding `title`, gets the focus and the chords are tapped in order;
    // answered once it has gone.
    Result<void> answer_dialog(const std::string& title, const std::vector<std::string>& chords,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Where the desktop has the accessibility bus: until a control of the
    // dialog's process (GTK sets up its focus a moment after the window is
    // active) holds the keyboard focus, so the first key is not lost.
    Result<void> wait_dialog_focus(pid_t pid, std::chrono::milliseconds timeout);
    // The pointer of mutter's remote-desktop session, as a user's: moved
    // until the shell reports it at (x, y) on the screen, then (click_at) a
    // left click.
    Result<void> move_pointer(int x, int y);
    Result<void> click_at(int x, int y);
    Result<std::pair<int, int>> pointer_position();
    // A window's frame on the screen, by its exact title; a window of `pid`
    // moved and sized to `frame`.
    Result<WorldFrame> window_frame(const std::string& title);
    Result<void> place_window(pid_t pid, const WorldFrame& frame);
    // The portal's "Remote desktop" consent ("Remote Desktop" on GNOME 48)
    // accepted from the keyboard: its "Allow remote interaction" switch
    // starts off (and "Share" with it), so Space turns it on, Shift+Tab goes
    // to "Share", Return presses it.
    Result<void> accept_remote_desktop(
        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return answer_dialog("Remote", {"space", "shift+tab", "return"}, timeout);
    }
    // GNOME 48's "Remote Desktop" consent when the program asks for the
    // choice to be kept: the switch and Share, found and read on the
    // accessibility bus, clicked with the pointer until the dialog has gone
    // (the switch only while it is off, Share once it is enabled).
    Result<void> accept_remote_desktop_remembered(
        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // GNOME 48's "Add Keyboard Shortcuts" answered with "Add" (Shift+Tab
    // reaches it from the shortcut list, Return presses it).
    Result<void> accept_shortcuts_dialog(
        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return answer_dialog("Add Keyboard Shortcuts", {"shift+tab", "return"}, timeout);
    }
    std::filesystem::path shell_log() const;

private:
    void start_system_bus();
    void start_shell();
    void install_portals();
    void start_portals();
    void check_keyboard();
    void check_pointer();
    // A window whose title holds `title` is listed (also when the shell does not answer).
    bool dialog_open(const std::string& title);
    std::string system_bus_;
};

}  // namespace orvel::test
