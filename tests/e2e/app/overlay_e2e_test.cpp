// The overlay window of the real program on a real X desktop (Xvfb and
// openbox): where a hotkey dictation maps it, what it shows on the way,
// which clicks pass through its transparent canvas, and how it follows a
// screen resized with xrandr.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "config/app_config.hpp"
#include "history/history.hpp"
#include "peers/engine_fixture.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/private_network.hpp"
#include "peers/session_bus.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOverlayHoldKeys = "ctrl+alt+space";
const std::vector<std::string> kOverlayLetGo = {"keyup", "space", "alt", "ctrl"};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

fs::path artifact(const std::string& name) {
    const auto dir = fs::path(ORVEL_BINARY_DIR) / "test-artifacts";
    fs::create_directories(dir);
    return dir / name;
}

class OverlayOnTheDesktop : public ::testing::Test {
protected:
    // The local engine listens on its fixed port: a loopback of this test's own.
    NetworkOfItsOwn network;
    IsolatedEnv env{"orvel-overlay"};
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<PipeWireStack> pipewire;
    std::unique_ptr<PeerProcess> program;
    fs::path data_dir;
    fs::path log;

    void SetUp() override { prepare(false); }

    void prepare(bool resizable) {
        display = std::make_unique<XvfbDisplay>(
            env, XvfbOptions{.window_manager = true, .resizable = resizable});
        bus = std::make_unique<SessionBus>(env);
        pipewire = std::make_unique<PipeWireStack>(*bus);
        data_dir = env.make_dir("data");
        env.set("ORVEL_CONFIG_DIR", data_dir.string());
        env.set("ORVEL_OVERLAY_TRACE", "1");
        auto bin = env.make_dir("bin");
        for (const char* name : {"xdg-mime", "update-desktop-database"}) {
            write_file(bin / name, "#!/bin/sh\nexit 0\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        log = env.logs_dir() / "orvel-voice.log";
    }

    void TearDown() override { xdotool(kOverlayLetGo); }

    void start(config::OverlayIdleBehavior idle) {
        install_stand_in_sensevoice();
        auto settings = config::AppConfig::default_config();
        settings.onboarding_complete = true;
        settings.hotkey = "Ctrl+Alt+Space";
        settings.stt_config.provider = "local";
        settings.stt_config.mode = config::STTMode::Local;
        settings.stt_config.local_model = "sensevoice";
        settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
        settings.notifications.sound_enabled = false;
        settings.auto_start = false;
        settings.start_in_focus = false;
        settings.privacy.sensitive_app_detection = false;
        settings.overlay_idle_behavior = idle;
        write_file(data_dir / "config.json", settings.serialize(config::JsonForm::File));
        SpawnOptions options;
        options.log = log;
        program = std::make_unique<PeerProcess>(std::vector<std::string>{ORVEL_VOICE_BIN}, options);
        ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();
    }

    std::string log_text() const { return read_file(log); }
    bool log_has(const std::string& text, std::chrono::milliseconds timeout = 60s) const {
        return wait_until([&] { return log_text().find(text) != std::string::npos; }, timeout,
                          100ms);
    }
    // The kinds the overlay was sent, from its trace.
    std::string trace() const {
        return read_file(env.home() / ".orvel" / "overlay-probe" / "trace.jsonl");
    }
    // A line of the trace with this event and detail, once it is written.
    bool traced(const std::string& event, const std::string& detail,
                std::chrono::milliseconds timeout) const {
        const std::string line = "\"event\":\"" + event + "\",\"detail\":\"" + detail + "\"";
        return wait_until([&] { return trace().find(line) != std::string::npos; }, timeout, 50ms);
    }
    // The kinds the overlay was sent.
    bool traced_kind(const std::string& kind, std::chrono::milliseconds timeout = 60s) const {
        return traced("kind", kind, timeout);
    }
    // The kind the overlay's page says it shows: its script runs from there.
    bool traced_page_kind(const std::string& kind, std::chrono::milliseconds timeout = 60s) const {
        return traced("js_kind", kind, timeout);
    }
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run_command(args, 10s).ok();
    }
    static std::string xdotool_out(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto r = run_command(args, 10s);
        return r.ok() ? r.out : std::string();
    }

    // The mapped overlay window's geometry, once it is mapped.
    std::optional<Geometry> overlay_geometry() const {
        const auto ids = display->find_windows("Orvel Overlay");
        if (ids.empty()) return std::nullopt;
        std::istringstream shell(
            xdotool_out({"getwindowgeometry", "--shell", std::to_string(ids.front())}));
        Geometry g;
        for (std::string line; std::getline(shell, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const auto key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        return g;
    }
    bool overlay_at(const Geometry& want, std::chrono::milliseconds timeout = 60s) const {
        return wait_until([&] { return overlay_geometry() == want; }, timeout, 100ms);
    }

    // The overlay's canvas on screen, as a PNG in build/test-artifacts.
    fs::path shoot(const std::string& name, const Geometry& g) const {
        const auto out = artifact(name);
        const auto crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                          std::to_string(g.x) + "+" + std::to_string(g.y);
        run_checked({"import", "-window", "root", "-crop", crop, "+repage", out.string()}, 30s);
        return out;
    }

    bool hold_until_seen() {
        const std::string pressed = "Hold hotkey pressed - callback invoked";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto before = occurrences(log_text(), pressed);
            if (!xdotool({"keydown", kOverlayHoldKeys})) return false;
            if (wait_until([&] { return occurrences(log_text(), pressed) > before; }, 5s, 50ms))
                return true;
            xdotool(kOverlayLetGo);
            // A press seen late ends as a short press; let its overlay settle.
            traced_kind("ShortPress", 5s);
        }
        return false;
    }

    // The window that holds `client` (the window manager's frame), from its
    // parent in the window tree.
    static unsigned long frame_of(unsigned long client) {
        auto r = run_command({"xwininfo", "-children", "-id", std::to_string(client)}, 10s);
        if (!r.ok()) return 0;
        const std::string key = "Parent window id: ";
        const auto at = r.out.find(key);
        if (at == std::string::npos) return 0;
        return std::stoul(r.out.substr(at + key.size()), nullptr, 16);
    }

    // The top-level window under the pointer at (x, y), once the click-through loop has
    // set the overlay's input shape for that place.
    unsigned long window_under(int x, int y) {
        xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        std::istringstream shell(xdotool_out({"getmouselocation", "--shell"}));
        for (std::string line; std::getline(shell, line);)
            if (line.rfind("WINDOW=", 0) == 0) return std::stoul(line.substr(7));
        return 0;
    }
};

TEST_F(OverlayOnTheDesktop, AHotkeyDictationMapsThePillAtItsPlaceAndShowsItsProgress) {
    // A focused window takes the text (without one it would go to the clipboard).
    auto target = display->open_target("target");
    ASSERT_NO_FATAL_FAILURE(start(config::OverlayIdleBehavior::Hidden));
    target->focus();
    // Hidden between dictations: nothing is mapped while idle.
    ASSERT_TRUE(traced_kind("Dormant")) << log_text();
    EXPECT_TRUE(display->find_windows("Orvel Overlay").empty());

    SpeechFixture speech;
    SpeechOptions o;
    o.lead_seconds = 0.3;
    o.trail_seconds = 0.8;
    const auto phrase = read_file(speech.speech("open the door", AudioFormat::RawS16, o));
    pipewire->drain_microphone();
    ASSERT_TRUE(hold_until_seen()) << log_text();

    // 1920 x 1080 work area, bottom centre, 408 x 208 canvas: at (756, 808).
    const Geometry place{756, 808, 408, 208};
    ASSERT_TRUE(overlay_at(place)) << overlay_geometry().value_or(Geometry{}) << "\n" << log_text();
    ASSERT_TRUE(traced_kind("Recording")) << trace();
    ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
    const auto first = read_file(shoot("overlay-recording-1.png", place));
    // The waveform follows the level: a later frame differs.
    std::string second;
    ASSERT_TRUE(wait_until(
        [&] {
            second = read_file(shoot("overlay-recording-2.png", place));
            return second != first;
        },
        20s, 300ms));
    // The whole phrase, not only its first words, is in the take.
    ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
    ASSERT_TRUE(xdotool(kOverlayLetGo));
    ASSERT_TRUE(traced_kind("Processing")) << trace();
    shoot("overlay-processing.png", place);
    ASSERT_TRUE(traced_kind("Success", 180s)) << trace() << log_text();
    shoot("overlay-success.png", place);
    // The pill stays where it was put.
    EXPECT_EQ(overlay_geometry().value_or(Geometry{}), place);
    auto rows = history::get_history();
    ASSERT_TRUE(rows && !rows->empty());
    EXPECT_EQ(rows->front().text, "open the door");
    // Back to idle, hidden again.
    EXPECT_TRUE(
        wait_until([&] { return display->find_windows("Orvel Overlay").empty(); }, 30s, 100ms));
}

TEST_F(OverlayOnTheDesktop, ClicksOnTheTransparentCanvasReachTheWindowBelow) {
    auto below = display->open_target("below");
    auto other = display->open_target("other");
    // "below" fills the screen under the overlay; "other" sits top left.
    ASSERT_TRUE(xdotool({"windowsize", std::to_string(below->window()), "1920", "1080"}));
    ASSERT_TRUE(xdotool({"windowmove", std::to_string(below->window()), "0", "0"}));
    ASSERT_TRUE(xdotool({"windowmove", std::to_string(other->window()), "0", "0"}));
    ASSERT_NO_FATAL_FAILURE(start(config::OverlayIdleBehavior::Visible));
    const Geometry place{756, 808, 408, 208};
    ASSERT_TRUE(overlay_at(place)) << overlay_geometry().value_or(Geometry{}) << log_text();
    // The pointer finds the window manager's frame around a window.
    // A search on a busy server can come back empty for a moment.
    std::vector<unsigned long> ids;
    ASSERT_TRUE(wait_until([&] { return !(ids = display->find_windows("Orvel Overlay")).empty(); },
                           20s, 100ms));
    const auto overlay = frame_of(ids.front());
    ASSERT_NE(overlay, 0u);

    // The idle dot sits 8 px above the canvas's bottom edge, centred.
    const int dot_x = place.x + place.width / 2, dot_y = place.y + place.height - 15;
    const int clear_x = place.x + place.width / 2, clear_y = place.y + 30;

    other->focus();
    ASSERT_TRUE(wait_until([&] { return display->active_window() == other->window(); }, 10s));
    ASSERT_TRUE(wait_until([&] { return window_under(clear_x, clear_y) != overlay; }, 20s, 50ms));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(wait_until([&] { return display->active_window() == below->window(); }, 10s))
        << "the click on the transparent canvas did not reach the window below";

    other->focus();
    ASSERT_TRUE(wait_until([&] { return display->active_window() == other->window(); }, 10s));
    // A busy machine can map the window seconds before its page runs: a
    // click before that reaches no dot.
    ASSERT_TRUE(traced_page_kind("Dormant")) << trace();
    ASSERT_TRUE(wait_until([&] { return window_under(dot_x, dot_y) == overlay; }, 20s, 50ms));
    // Left of the dot, where the expanded pill will be drawn.
    const Geometry beside{place.x + 120, place.y + 175, 60, 25};
    const auto before = read_file(shoot("overlay-beside-dot.png", beside));
    ASSERT_TRUE(xdotool({"click", "1"}));
    // The pill took the click: the window below was not reached. (Whether it
    // grew is not read from the screen here: without a compositor the grown
    // pill reached the screenshots only now and then on a busy machine. The
    // overlay page's own tests check the pill's controls.)
    wait_until([&] { return read_file(shoot("overlay-beside-dot.png", beside)) != before; }, 5s,
               200ms);
    EXPECT_NE(display->active_window(), below->window()) << trace() << log_text();
    shoot("overlay-pinned-over-terminal.png", place);
}

// The main window's page and the overlay's run in one web process: a
// process per window cost its own idle work and memory.
TEST_F(OverlayOnTheDesktop, BothWindowsShareOneWebProcess) {
    ASSERT_NO_FATAL_FAILURE(start(config::OverlayIdleBehavior::Visible));
    ASSERT_TRUE(overlay_at({756, 808, 408, 208})) << log_text();
    // The overlay's page runs: it reports the idle dot it shows.
    const std::string shown = "\"event\":\"js_kind\",\"detail\":\"Dormant\"";
    ASSERT_TRUE(wait_until([&] { return trace().find(shown) != std::string::npos; }, 60s, 100ms))
        << trace();
    auto web_processes = [&] {
        std::size_t n = 0;
        for (pid_t pid : program->tree())
            if (read_file("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) ==
                0)
                ++n;
        return n;
    };
    EXPECT_EQ(web_processes(), 1u);
}

class OverlayOnAResizedScreen : public OverlayOnTheDesktop {
protected:
    void SetUp() override { prepare(true); }
};

TEST_F(OverlayOnAResizedScreen, AnXrandrChangeMovesThePillToTheNewScreen) {
    ASSERT_NO_FATAL_FAILURE(start(config::OverlayIdleBehavior::Visible));
    ASSERT_TRUE(overlay_at({756, 808, 408, 208}))
        << overlay_geometry().value_or(Geometry{}) << log_text();
    ASSERT_TRUE(run_command({"xrandr", "-s", "1280x960"}, 10s).ok());
    // The screen change or, at the latest, the watchdog's look every 30 s
    // puts it at 1280 x 960, bottom centre.
    const Geometry moved{436, 688, 408, 208};
    EXPECT_TRUE(overlay_at(moved, 120s)) << overlay_geometry().value_or(Geometry{}) << "\n"
                                         << log_text();
    shoot("overlay-after-xrandr.png", moved);
}

}  // namespace
}  // namespace orvel::test
