#pragma once
// The overlay's clicks on a GNOME world, with a user's pointer through
// mutter's remote-desktop session. Header only: Xlib's macros stay out of
// the peers' unity batches (each test program is its own).
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "common/xlib_words_off.hpp"
#include "peers/gnome_world.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/world_dictation.hpp"

namespace orvel::test {

// The part of the program's overlay that takes clicks, in screen pixels:
// the input shape Xwayland holds for the overlay's X11 window. Only one
// rectangle smaller than the window counts (the pill), not the whole window
// the overlay opens up while it is moving or a menu is open.
inline std::optional<WorldFrame> overlay_click_area(DesktopWorld& world) {
    ScopedEnv env;
    for (const auto& [name, value] : world.session_env())
        if (name == "DISPLAY" || name == "XAUTHORITY") env.set(name, value);
    auto found =
        run_command({"xdotool", "search", "--name", "^Orvel Overlay$"}, std::chrono::seconds(10));
    if (!found.ok()) return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    std::optional<WorldFrame> area;
    std::istringstream ids(found.out);
    for (unsigned long id = 0; !area && ids >> id;) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(display, id, &attrs) || attrs.map_state != IsViewable) continue;
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display, id, ShapeInput, &count, &ordering);
        if (rects && count == 1 &&
            (rects[0].width < attrs.width || rects[0].height < attrs.height) &&
            rects[0].width > 0) {
            int sx = 0, sy = 0;
            Window child = 0;
            XTranslateCoordinates(display, id, DefaultRootWindow(display), rects[0].x, rects[0].y,
                                  &sx, &sy, &child);
            area = WorldFrame{sx, sy, rects[0].width, rects[0].height};
        }
        if (rects) XFree(rects);
    }
    XCloseDisplay(display);
    return area;
}

// The overlay floats above the native windows without taking their clicks:
// with a native editor under it and the xterm in front, a click beside the
// pill (above it, inside the overlay's window on its clear part) lands in
// the editor, which comes to the front while the recording goes on; a click
// on the pill is the overlay's: the editor under it gets nothing of it. The
// pointer is a user's, through the compositor.
// Screenshots are named after `prefix`.
inline void check_overlay_clicks(GnomeWorld& world, const std::string& prefix) {
    WorldProgramOptions options;
    options.settings = world_dictation_settings();
    auto program = world.start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has("Orvel initialized successfully", std::chrono::seconds(120)))
        << p.log_text();
    auto editor = world.open_editor();
    ASSERT_TRUE(editor) << editor.error().to_string();
    // The editor under the whole lower part of the screen, the xterm at the
    // top and in front.
    ASSERT_TRUE(world.place_window((*editor)->pid(), {0, 300, 1280, 500}));
    auto xterm = world.open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    ASSERT_TRUE(world.place_window((*xterm)->pid(), {0, 40, 500, 200}));
    ASSERT_TRUE((*xterm)->activate());

    const auto started = occurrences(p.log_text(), "Audio recording started");
    ASSERT_TRUE(call_program(world, "ToggleRecording"));
    ASSERT_TRUE(
        wait_until([&] { return occurrences(p.log_text(), "Audio recording started") > started; },
                   std::chrono::seconds(60), std::chrono::milliseconds(100)))
        << p.log_text();
    std::optional<WorldFrame> pill;
    ASSERT_TRUE(wait_until([&] { return (pill = overlay_click_area(world)).has_value(); },
                           std::chrono::seconds(30), std::chrono::milliseconds(200)))
        << "the overlay never narrowed its clicks to the pill";
    auto frame = world.window_frame("Orvel Overlay");
    ASSERT_TRUE(frame) << frame.error().to_string();
    // Beside the pill: above it, still over the overlay's window (its clear
    // part) and the editor.
    const int beside_x = pill->x + pill->width / 2;
    const int beside_y = pill->y - 40;
    const int middle_y = pill->y + pill->height / 2;
    ASSERT_GT(beside_y, frame->y) << "the pill fills its window: pill " << pill->x << "," << pill->y
                                  << " " << pill->width << "x" << pill->height << ", window "
                                  << frame->x << "," << frame->y << " " << frame->width << "x"
                                  << frame->height;
    ASSERT_GT(beside_y, 300);

    auto beside = world.click_at(beside_x, beside_y);
    ASSERT_TRUE(beside) << beside.error().to_string();
    auto to_editor = world.wait_active((*editor)->pid());
    EXPECT_TRUE(to_editor) << "the click beside the pill did not reach the editor: "
                           << to_editor.error().to_string();
    EXPECT_FALSE(p.log_has("Stopping dictation", std::chrono::seconds(0))) << p.log_text();

    // On the pill (its middle, whatever its width) with the xterm in front
    // again: the overlay takes the click, so the editor under it does not
    // take the key typed right after it.
    ASSERT_TRUE((*xterm)->activate());
    auto on_pill = world.click_at(frame->x + frame->width / 2, middle_y);
    ASSERT_TRUE(on_pill) << on_pill.error().to_string();
    ASSERT_TRUE(world.keyboard().tap("x"));
    auto in_xterm = (*xterm)->wait_for_text("x");
    EXPECT_TRUE(in_xterm) << "the click on the pill reached the window under it: "
                          << in_xterm.error().to_string();
    auto in_editor = (*editor)->read_back();
    ASSERT_TRUE(in_editor) << in_editor.error().to_string();
    EXPECT_EQ(*in_editor, "");
    EXPECT_FALSE(p.log_has("Stopping dictation", std::chrono::seconds(0))) << p.log_text();
    (void)world.screenshot(prefix + "-overlay-clicks.png");
    p.stop();
}

}  // namespace orvel::test
