// The applet program itself under a headless sway, attached to the real
// panel service on a private bus: it shows its chip, a click opens the
// menu, and the menu's and the chip's clicks reach the service.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "peers/panel_fixture.hpp"
#include "peers/sway_session.hpp"
#include "test_paths.hpp"
#include "virtual_pointer.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;
// The app_id sway reports for the applet's window. The tree search and the for_window rules both
// match on it.
constexpr const char* kAppId = "com.orvel.Voice.Panel";

struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Depth-first search of sway's layout tree, in which the first match wins. Sway lists tiled
// children under "nodes" and floating ones under "floating_nodes"; the test floats the applet, so
// leaving out the second key would lose it.
std::optional<WindowRect> find_window(const nlohmann::json& node) {
    // Containers have no app_id, or a null one. Both come back as a null value here and fail
    // is_string, so the comparison only sees strings.
    if (node.value("app_id", nlohmann::json()).is_string() && node["app_id"] == kAppId) {
        const auto& r = node["rect"];
        return WindowRect{r["x"], r["y"], r["width"], r["height"]};
    }
    for (const char* key : {"nodes", "floating_nodes"})
        if (node.contains(key))
            for (const auto& child : node[key])
                if (auto hit = find_window(child)) return hit;
    return std::nullopt;
}

// Pixels of the shot inside `r` brighter than `level` in every channel.
int bright_pixels(const fs::path& png, WindowRect r, int level) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    // On failure cairo returns an error surface, not a null pointer, so the status has to be asked
    // for. The -1 is below every threshold used here, so a polling caller simply tries again.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return -1;
    }
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int count = 0;
    // Clips the rectangle to the image, as a search area may reach past its edges: x = -20 with
    // width 100 scans columns 0 to 79.
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, h); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, w); ++x) {
            // Rows are stride bytes apart, which can be more than 4 * width.
            const unsigned char* p = data + y * stride + x * 4;
            // All three colour channels must pass, so light text counts and a strong accent does
            // not: #e0a030 is 224, 160, 48, and at level 200 only the red passes.
            if (p[0] > level && p[1] > level && p[2] > level) ++count;
        }
    cairo_surface_destroy(s);
    return count;
}

class AppletWindowTest : public PanelBusTest {
protected:
    // A screenshot in the logs folder; ORVEL_KEEP_SHOTS names a folder that
    // gets a copy, for a person to look at.
    fs::path shot(const std::string& name) {
        const fs::path out = env.logs_dir() / name;
        run_command({"grim", out.string()}, 10s);
        // Polling loops take the same shot repeatedly, so the copy must overwrite; the last
        // attempt is the one kept.
        if (const char* keep = std::getenv("ORVEL_KEEP_SHOTS"))
            fs::copy_file(out, fs::path(keep) / name, fs::copy_options::overwrite_existing);
        return out;
    }
};

TEST_F(AppletWindowTest, ShowsTheChipAndItsMenuAndClicksReachTheService) {
    panel_bus::PanelSnapshot initial;
    initial.state = "Dormant";
    initial.mode_id = "email";
    initial.mode_name = "Email";
    initial.accent_color = "#e0a030";
    initial.modes = {{"default", "Plain", "#5a9ec4"}, {"email", "Email", "#e0a030"}};
    start_service(initial);

    SwaySession sway(env);
    // A panel applet is small and placed: float it at a known spot.
    for (const char* rule : {"floating enable", "move position 400 40"}) {
        // for_window acts when a matching window appears, so both rules must be in place before
        // the applet is spawned.
        const auto r =
            sway.swaymsg({std::string("for_window [app_id=\"") + kAppId + "\"] " + rule});
        ASSERT_TRUE(r.ok()) << r.out << r.err;
    }
    // Positions are given against this extent, so they equal screen pixels only while the output
    // is 1280x720 too.
    VirtualPointer pointer(1280, 720);
    pointer.move_to(5, 700);

    SpawnOptions spawn;
    spawn.log = env.logs_dir() / "applet.log";
    spawn.env = {
        {"COSMIC_PANEL_SIZE", "M"}, {"COSMIC_PANEL_ANCHOR", "Top"}, {"ORVEL_LOG", "debug"}};
    PeerProcess applet({std::string(ORVEL_BINARY_DIR) + "/panel-cosmic/orvel-panel-cosmic"}, spawn);

    std::optional<WindowRect> chip;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto tree = sway.swaymsg({"-t", "get_tree"});
            if (!tree.ok()) return false;
            chip = find_window(nlohmann::json::parse(tree.out));
            // x == 400 shows that the move rule has taken effect; a rectangle read earlier would
            // send the clicks to the wrong place.
            return chip && chip->width > 0 && chip->x == 400;
        },
        15s))
        << read_file(spawn.log);
    BusClient observer;
    // A visible window does not yet mean a usable menu. The applet's readiness is read over the
    // bus before the first click.
    ASSERT_TRUE(
        observer.pump_until([&] { return observer.get("AppletMenuReady") == "true"; }, 15s));

    // The idle chip: its accent pill and the mode's name in light text.
    fs::path idle;
    ASSERT_TRUE(wait_until(
        [&] {
            idle = shot("idle.png");
            return bright_pixels(idle, *chip, 200) > 20;
        },
        10s))
        << "no chip text drawn";

    const int cx = chip->x + chip->width / 2;
    const int cy = chip->y + chip->height / 2;
    pointer.move_to(cx, cy);
    pointer.click();
    // The menu opens below the chip.
    const WindowRect below{chip->x - 100, chip->y + chip->height + 2, chip->width + 200, 300};
    fs::path menu;
    ASSERT_TRUE(wait_until(
        [&] {
            menu = shot("menu.png");
            // The area starts 2 px under the chip, which keeps the chip's own text out of the
            // count, and reaches 100 px past each side. A chip 120 px wide at x 400 gives columns
            // 300 to 619.
            return bright_pixels(menu, below, 200) > 200;
        },
        10s))
        << "no menu under the chip";

    // "Start recording": below the header (56) and a divider (17), inside the
    // column's padding (8).
    pointer.move_to(cx, chip->y + chip->height + 8 + 56 + 17 + 15);
    // The target is 8 + 56 + 17 + 15 = 96 px below the chip's lower edge; the last 15 px move past
    // the entry's top edge into it.
    pointer.click();
    EXPECT_EQ(commands->take_actions(1, 10s), (std::vector<std::string>{"ToggleRecording"}));

    panel_bus::PanelUpdate recording;
    recording.state = "Recording";
    recording.level = 0.6;
    publish_and_wait(observer, recording, "State");
    ASSERT_TRUE(wait_until(
        [&] {
            const auto tree = sway.swaymsg({"-t", "get_tree"});
            auto now = tree.ok() ? find_window(nlohmann::json::parse(tree.out)) : std::nullopt;
            // The chip's size can change with its state, so the click below aims at the centre of
            // the latest rectangle.
            if (now) chip = now;
            return now && now->width != 0;
        },
        5s));
    // The wait above ends once the window has a width, which does not show that the new state is
    // drawn. The pause leaves time for that.
    std::this_thread::sleep_for(300ms);
    shot("recording.png");
    pointer.move_to(chip->x + chip->width / 2, chip->y + chip->height / 2);
    pointer.click();
    EXPECT_EQ(commands->take_actions(1, 10s), (std::vector<std::string>{"StopRecording"}));

    // The chip after the take: the ring while it works, the mark after it.
    struct Step {
        // Names the screenshot and also labels the failure message.
        const char* shot;
        panel_bus::PanelUpdate update;
    };
    panel_bus::PanelUpdate processing;
    processing.state = "Processing";
    processing.elapsed_secs = 3;
    panel_bus::PanelUpdate success;
    success.state = "Success";
    success.word_count = 12;
    panel_bus::PanelUpdate error;
    error.state = "Error";
    error.error_message = "No speech detected";
    for (auto& step : {Step{"processing.png", processing}, Step{"success.png", success},
                       Step{"error.png", error}}) {
        publish_and_wait(observer, step.update, "State");
        fs::path png;
        // EXPECT rather than ASSERT: a state that fails to draw is reported and the remaining ones
        // still run.
        EXPECT_TRUE(wait_until(
            [&] {
                const auto tree = sway.swaymsg({"-t", "get_tree"});
                // If the query fails or the window is not listed, chip keeps its last rectangle
                // and the measurement still has an area to use.
                if (auto now =
                        tree.ok() ? find_window(nlohmann::json::parse(tree.out)) : std::nullopt)
                    chip = now;
                png = shot(step.shot);
                return bright_pixels(png, *chip, 200) > 20;
            },
            10s))
            << step.shot;
    }

    // An answer waiting for review opens the menu by itself.
    pointer.move_to(5, 700);
    panel_bus::PanelUpdate review;
    review.state = "CommandReview";
    review.command_name = "Reply";
    review.command_target_app = "Mail";
    review.command_result_text = "Thanks, see you at noon.";
    publish_and_wait(observer, review, "State");
    // No click is sent here: the published state alone has to bring the menu up. The area is
    // worked out anew on each poll because the chip may resize.
    EXPECT_TRUE(wait_until(
        [&] {
            const auto tree = sway.swaymsg({"-t", "get_tree"});
            if (auto now = tree.ok() ? find_window(nlohmann::json::parse(tree.out)) : std::nullopt)
                chip = now;
            const WindowRect under{chip->x - 100, chip->y + chip->height + 2, chip->width + 200,
                                   300};
            return bright_pixels(shot("review.png"), under, 200) > 200;
        },
        10s))
        << "the review did not open the menu";
    applet.stop();
}

}  // namespace
}  // namespace orvel::test
