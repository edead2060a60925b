/*
 * Picks, from the session's type and desktop name, the object that tells which window is in front
 * and can activate one. The COSMIC answer is a thin layer over the capture and restore calls of
 * focus_linux.hpp and keeps no state between calls. The absent answer lets callers use the result
 * without a null check.
 */
#include <memory>

#include "focus/focus_answer.hpp"
#include "focus/focus_linux.hpp"
#include "log/log.hpp"

namespace orvel::focus {
namespace {

constexpr const char* kFocusAnswerLog = "orvel_voice::focus_linux";

// X11 sessions (the X server answers) and desktops that give no answer.
class AbsentFocusAnswer final : public FocusAnswer {
public:
    std::string_view name() const override { return "none"; }
    std::optional<FrontWindow> front_window() override { return std::nullopt; }
    bool activate(const FrontWindow&) override { return false; }
};

// COSMIC: its toplevel protocol reports the activated window and activates
// one by app id and title.
class CosmicFocusAnswer final : public FocusAnswer {
public:
    std::string_view name() const override { return "cosmic-toplevel"; }
    std::optional<FrontWindow> front_window() override {
        auto cookie = try_capture_cosmic_activated();
        if (!cookie) return std::nullopt;
        // Only the app id and title are known here; pid and x11_window stay 0 and handle stays
        // empty. Those two texts are therefore all that activate can match by.
        FrontWindow w;
        w.app_id = std::move(cookie->app_id);
        w.title = std::move(cookie->title);
        return w;
    }
    bool activate(const FrontWindow& window) override {
        return restore_cosmic_activated(window.app_id, window.title);
    }
};

}  // namespace

std::shared_ptr<FocusAnswer> make_absent_focus_answer() {
    return std::make_shared<AbsentFocusAnswer>();
}

std::shared_ptr<FocusAnswer> make_cosmic_focus_answer() {
    return std::make_shared<CosmicFocusAnswer>();
}

std::shared_ptr<FocusAnswer> make_focus_answer(const platform::DesktopSession& session) {
    std::shared_ptr<FocusAnswer> answer;
    // The session type is tested before the desktop name, so KDE running on X11 gets the absent
    // answer and not the KWin one.
    if (!session.wayland)
        answer = make_absent_focus_answer();
    else if (session.desktop == "kde")
        answer = make_kwin_focus_answer();
    else if (session.desktop == "gnome")
        answer = make_atspi_focus_answer();
    else if (session.desktop == "cosmic")
        answer = make_cosmic_focus_answer();
    else
        answer = make_absent_focus_answer();
    log::info(kFocusAnswerLog, "Window in front on {}: {}", session.desktop, answer->name());
    return answer;
}

}  // namespace orvel::focus
