// Capture, match and label rules of the dictation target, and the window-id
// parser, on plain values.
#include <gtest/gtest.h>

#include <filesystem>

#include "focus/context_label.hpp"
#include "focus/cosmic.hpp"
#include "focus/external_foreground.hpp"
#include "focus/linux_origin.hpp"

namespace orvel::focus {
namespace {

// This program, as the own-process rule sees it: the test executable.
std::string own_name() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

TEST(WindowIdText, ParsesTheFormsTheQueryGivesAndRejectsTheRest) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {" 123 ", 123},
        {"0x1a00007", 0x1a00007},
        {"0X1A00007", 0x1a00007},
        {"Window(0x10)", 16},
        {"+5", 5},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"0x", std::nullopt},
        {"-5", std::nullopt},
        {"12abc", std::nullopt},
        {"(12", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"a(1)b(2)", std::nullopt},
        {"++5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_active_win_window_id(text), expected) << "'" << text << "'";
}

using Fg = std::optional<ForegroundPair>;

TEST(Capture, EachRowOfTheDecision) {
    const Fg fg = ForegroundPair{"gedit", "notes.txt"};
    ExternalForegroundCache cache{0x44, "firefox", "page", {}};
    const identity::WaylandCookie cookie{"org.gnome.Gedit", ""};

    // Wayland with a cookie: the cookie's app id, the foreground title fills in.
    auto t = capture_linux_focus(fg, {}, false, true, "cosmic", 7, 99, cookie);
    ASSERT_TRUE(t);
    EXPECT_EQ(std::get<WaylandTarget>(*t),
              (WaylandTarget{"cosmic", "org.gnome.Gedit", "notes.txt", cookie, 0}));
    // Wayland, own window in front: no pid.
    t = capture_linux_focus(fg, {}, true, true, "gnome", 7, 99, std::nullopt);
    EXPECT_EQ(std::get<WaylandTarget>(*t), (WaylandTarget{"gnome", "gedit", "notes.txt", {}, 0}));
    // Wayland, an X11 client active.
    t = capture_linux_focus(fg, {}, false, true, "gnome", 7, 99, std::nullopt);
    EXPECT_EQ(std::get<X11Target>(*t), (X11Target{7, 99}));
    // Wayland, window id 0 counts as none.
    t = capture_linux_focus(std::nullopt, {}, false, true, "kde", 0, 99, std::nullopt);
    EXPECT_EQ(std::get<WaylandTarget>(*t), (WaylandTarget{"kde", "", "", {}, 99}));
    // X11: the active window.
    t = capture_linux_focus(fg, cache, false, false, "xfce", 7, 99, std::nullopt);
    EXPECT_EQ(std::get<X11Target>(*t), (X11Target{7, 99}));
    EXPECT_FALSE(capture_linux_focus(fg, cache, false, false, "xfce", std::nullopt, 99, {}));
    // X11 from our own window: the last external window, whatever its age.
    t = capture_linux_focus(fg, cache, true, false, "xfce", 7, 99, std::nullopt);
    EXPECT_EQ(std::get<X11Target>(*t), (X11Target{0x44, 0}));
    cache.window = 0;
    EXPECT_FALSE(capture_linux_focus(fg, cache, true, false, "xfce", 7, 99, std::nullopt));
    EXPECT_FALSE(capture_linux_focus(fg, std::nullopt, true, false, "xfce", 7, 99, std::nullopt));
}

LinuxCurrent current(std::optional<std::uint64_t> window, std::string name, std::uint32_t pid,
                     bool own = false,
                     std::optional<identity::WaylandCookie> cookie = std::nullopt) {
    return LinuxCurrent{window, std::move(name), "t", std::move(cookie), pid, own};
}

TEST(OwnName, X11MatchRules) {
    const LinuxFocusTarget origin = X11Target{10, 500};
    EXPECT_EQ(origin_matches_current(origin, current(10, "xterm", 1)), OriginMatch::Matches);
    // Same process, another window: cannot tell, refuse.
    EXPECT_EQ(origin_matches_current(origin, current(11, "xterm", 500)), OriginMatch::Ambiguous);
    // Same process, window unknown.
    EXPECT_EQ(origin_matches_current(origin, current(std::nullopt, "xterm", 500)),
              OriginMatch::Matches);
    EXPECT_EQ(origin_matches_current(origin, current(11, "orvel-voice", 500, true)),
              OriginMatch::Differs);
    EXPECT_EQ(origin_matches_current(origin, current(11, "xterm", 501)), OriginMatch::Differs);
    EXPECT_EQ(origin_matches_current(X11Target{10, 0}, current(11, "xterm", 0)),
              OriginMatch::Differs);
}

TEST(OwnName, WaylandMatchRules) {
    const identity::WaylandCookie a{"org.app.A", "doc"};
    const LinuxFocusTarget with_cookie = WaylandTarget{"cosmic", "org.app.A", "doc", a, 0};
    EXPECT_EQ(origin_matches_current(with_cookie, current({}, "", 0, false, a)),
              OriginMatch::Matches);
    EXPECT_EQ(
        origin_matches_current(
            with_cookie, current({}, "", 0, false, identity::WaylandCookie{"org.app.A", "doc2"})),
        OriginMatch::Differs);
    EXPECT_EQ(origin_matches_current(with_cookie, current({}, "orvel-voice", 0, true)),
              OriginMatch::Matches);
    EXPECT_EQ(origin_matches_current(with_cookie, current({}, "ORG.APP.a", 0)),
              OriginMatch::Ambiguous);

    const LinuxFocusTarget plain = WaylandTarget{"gnome", "gedit", "x", {}, 0};
    EXPECT_EQ(origin_matches_current(plain, current({}, "orvel-voice", 0, true)),
              OriginMatch::Matches);
    EXPECT_EQ(origin_matches_current(plain, current({}, "firefox", 0)), OriginMatch::Differs);
    // Only ASCII letters fold.
    EXPECT_EQ(origin_matches_current(plain, current({}, "GEDIT", 0)), OriginMatch::Ambiguous);
    const LinuxFocusTarget umlaut = WaylandTarget{"gnome", "\xc3\xa4pp", "x", {}, 0};
    EXPECT_EQ(origin_matches_current(umlaut, current({}, "\xc3\x84pp", 0)), OriginMatch::Differs);
    const LinuxFocusTarget with_pid = WaylandTarget{"gnome", "gedit", "x", {}, 42};
    EXPECT_EQ(origin_matches_current(with_pid, current({}, "other", 42)), OriginMatch::Matches);
    EXPECT_EQ(origin_matches_current(with_pid, current({}, "gedit", 43)), OriginMatch::Differs);
    const LinuxFocusTarget empty = WaylandTarget{"gnome", "", "", {}, 0};
    EXPECT_EQ(origin_matches_current(empty, current({}, "", 0)), OriginMatch::Differs);
}

// Where the desktop names its windows (KWin's uuid, the accessible object),
// the name decides: the same window with a new title still matches, and a
// twin window of the same app with the same title does not.
TEST(OwnName, TheDesktopsNameOfAWindowDecides) {
    const identity::WaylandCookie editor{"org.kde.kwrite", "notes — KWrite", "{1-a}"};
    const LinuxFocusTarget target = WaylandTarget{"kde", "org.kde.kwrite", "notes", editor, 0};
    const std::vector<std::pair<identity::WaylandCookie, OriginMatch>> cases = {
        {editor, OriginMatch::Matches},
        {{"org.kde.kwrite", "notes * — KWrite", "{1-a}"}, OriginMatch::Matches},
        {{"org.kde.kwrite", "notes — KWrite", "{2-b}"}, OriginMatch::Differs},
        // A desktop that names none falls back to app id and title.
        {{"org.kde.kwrite", "notes — KWrite", ""}, OriginMatch::Matches},
        {{"org.kde.kwrite", "other", ""}, OriginMatch::Differs},
    };
    for (const auto& [front, verdict] : cases)
        EXPECT_EQ(origin_matches_current(target, current({}, "", 0, false, front)), verdict)
            << front.title << " " << front.handle;
}

TEST(OwnName, ContextLabels) {
    EXPECT_EQ(context_label_from_wayland_cookie({"org.gnome.Gedit", " notes "}),
              "org.gnome.Gedit \u2014 notes");
    EXPECT_EQ(context_label_from_wayland_cookie({"", "notes"}), "notes");
    EXPECT_EQ(context_label_from_wayland_cookie({" ", " "}), std::nullopt);
    EXPECT_EQ(context_label_from_wayland_cookie({own_name(), "Settings"}), std::nullopt);
    EXPECT_EQ(context_label_from_wayland_cookie({"com.example." + own_name(), "Settings"}),
              std::nullopt);
    EXPECT_EQ(context_label_from_wayland_cookie({"com.orvel.voice", "Settings"}),
              "com.orvel.voice \u2014 Settings");
    EXPECT_EQ(focus::format_context_app_label("app.exe.exe", std::nullopt), "app");
    EXPECT_EQ(focus::format_context_app_label(" .exe", " "), "Active app");
}

TEST(FocusRoad, TheSessionDecides) {
    struct Case {
        const char* desktop;
        bool wayland;
        FocusRoad road;
    };
    for (const auto& c : {Case{"gnome", false, FocusRoad::X11ActiveWindow},
                          Case{"cosmic", true, FocusRoad::WaylandToplevels},
                          Case{"kde", true, FocusRoad::WaylandToplevels},
                          Case{"sway", true, FocusRoad::Unavailable},
                          Case{"hyprland", true, FocusRoad::Unavailable},
                          Case{"sway", false, FocusRoad::X11ActiveWindow}}) {
        platform::DesktopSession s;
        s.desktop = c.desktop;
        s.wayland = c.wayland;
        EXPECT_EQ(focus_road_for(s), c.road) << c.desktop << " wayland=" << c.wayland;
    }
}

}  // namespace
}  // namespace orvel::focus
