#pragma once
// The desktop's own answer to "which window is in front?", for the windows
// the X server cannot see (native Wayland ones), and where it can, a way to
// bring a window back to the front. One road per desktop, chosen once from
// the session the program started in: KWin's scripting over D-Bus on KDE
// Plasma, the accessibility bus's active window on GNOME (mutter tells no
// other program), COSMIC's toplevel protocol, wlroots' foreign-toplevel list
// elsewhere; X11 sessions need none. Every member blocks (bus or Wayland
// round trips): call them on the blocking pool.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_session.hpp"

namespace orvel::focus {

struct FrontWindow {
    std::string app_id;  // the desktop file name or application id; may be empty
    std::string title;
    std::uint32_t pid = 0;         // 0: unknown
    std::uint64_t x11_window = 0;  // the X11 id of an X11 (Xwayland) window, else 0
    // The desktop's own name for the window (KWin's uuid, the accessible
    // object); empty where it gives none. Stable for the window's life.
    std::string handle;
    bool operator==(const FrontWindow&) const = default;
};

class FocusAnswer {
public:
    virtual ~FocusAnswer() = default;
    // The road's name for the log ("kwin-scripting", "atspi", ...).
    virtual std::string_view name() const = 0;
    // The window in front; none when the desktop did not say (no window has
    // the focus, the desktop's service did not answer in time).
    virtual std::optional<FrontWindow> front_window() = 0;
    // Asks the desktop to bring `window` to the front (matched by handle, or
    // by X11 id); false when it cannot or found no such window. The caller
    // checks the result with front_window().
    virtual bool activate(const FrontWindow& window) = 0;
};

// The road of `session`, its choice logged once.
std::shared_ptr<FocusAnswer> make_focus_answer(const platform::DesktopSession& session);
// The answer of a session without one (X11): none, and nothing activated.
std::shared_ptr<FocusAnswer> make_absent_focus_answer();

// One road each, for tests that mean a particular one.
std::shared_ptr<FocusAnswer> make_kwin_focus_answer();
std::shared_ptr<FocusAnswer> make_atspi_focus_answer();
std::shared_ptr<FocusAnswer> make_cosmic_focus_answer();

}  // namespace orvel::focus
