// The program from exec to quit under Xvfb with a private session bus: the
// start-up lines in order, the tray menu as a desktop's tray host reads it,
// a second start, closing the window to the tray, and the exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "peers/desktop_services.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/private_network.hpp"
#include "peers/session_bus.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"

// Last: its macros would clash with the headers above.
#include <X11/Xlib.h>

#include "common/xlib_words_off.hpp"
#undef True
#undef Success

namespace orvel::test {
namespace {

std::vector<std::string> program(std::vector<std::string> args = {}) {
    std::vector<std::string> argv{ORVEL_VOICE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Asks the window to close the way a window manager's close button does.
void request_close(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XFlush(dpy);
    XCloseDisplay(dpy);
}

SpawnOptions logged_to(const std::filesystem::path& log) {
    SpawnOptions options;
    options.log = log;
    return options;
}

std::size_t position_of(const std::string& log, const std::string& line) {
    return log.find(line);
}

class ProgramStartup : public ::testing::Test {
protected:
    // It starts on the product's defaults (or on settings it cannot read),
    // which name outside services: a network with nothing but a loopback.
    NetworkOfItsOwn network;
    IsolatedEnv env{"orvel-program"};
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<SessionBus> bus;
    std::filesystem::path data_dir;
    std::filesystem::path log;

    void SetUp() override {
        XvfbOptions options;
        options.window_manager = true;
        display = std::make_unique<XvfbDisplay>(env, options);
        bus = std::make_unique<SessionBus>(env);
        data_dir = env.make_dir("data");
        env.set("ORVEL_CONFIG_DIR", data_dir.string());
        // Stand-ins for the two desktop programs the scheme registration runs.
        auto bin = env.make_dir("bin");
        for (const char* name : {"xdg-mime", "update-desktop-database"}) {
            write_file(bin / name, "#!/bin/sh\nexit 0\n");
            std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        log = env.logs_dir() / "orvel-voice.log";
    }

    std::string log_text() const { return read_file(log); }
    bool log_has(const std::string& text, std::chrono::milliseconds timeout = 60s) const {
        return wait_until([&] { return log_text().find(text) != std::string::npos; }, timeout,
                          100ms);
    }
    std::vector<unsigned long> main_windows() const { return display->find_windows("Orvel"); }
};

TEST_F(ProgramStartup, StartsTraysHidesSecondStartsAndQuits) {
    TrayWatcher watcher(bus->address());
    NotificationServer notifications(bus->address());

    PeerProcess first(program(), logged_to(log));
    ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();

    // The start-up lines, in the sequence's order.
    const std::string text = log_text();
    const std::vector<std::string> ordered{
        // Before the first-run setup is over, login does not start the program.
        "Linux GDK_BACKEND=Some(\"x11\")", "Autostart disabled.",
        "Window shown and focused on startup",
        "panel_bus: serving org.orvel.Voice1 at /org/orvel/Voice1",
        "Orvel initialized successfully"};
    std::size_t last = 0;
    for (const auto& line : ordered) {
        auto at = position_of(text, line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
        EXPECT_GE(at, last) << line << " out of order\n" << text;
        last = at;
    }

    // The main window is mapped; the tray item registered with the watcher.
    ASSERT_TRUE(wait_until([&] { return !main_windows().empty(); }, 30s, 100ms)) << log_text();
    auto item = watcher.wait_for_item(30s);
    ASSERT_TRUE(item) << log_text();
    std::vector<MenuEntry> menu;
    ASSERT_TRUE(wait_until(
        [&] {
            menu = watcher.menu(*item);
            return menu.size() == 10;
        },
        30s, 200ms));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"", "Open Orvel"},         {"", "Turn Dictation Off"},
        {"separator", ""},          {"", "History"},
        {"separator", ""},          {"", "Settings"},
        {"", "Permissions needed"}, {"", "Check for Updates"},
        {"separator", ""},          {"", "Quit Orvel"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(menu[i].type == "separator" ? "separator" : "", expected[i].first) << i;
        if (expected[i].first.empty()) {
            EXPECT_EQ(menu[i].label, expected[i].second) << i;
        }
        EXPECT_EQ(menu[i].enabled, i != 6) << menu[i].label;
        // Nothing is needed: the permissions item is not shown greyed.
        EXPECT_EQ(menu[i].visible, i != 6) << menu[i].label;
    }
    EXPECT_EQ(watcher.item_property(*item, "Title").value_or(""), "Orvel - Ready");

    // Closing the window hides it to the tray and explains that once.
    const unsigned long window = main_windows().front();
    request_close(display->display(), window);
    ASSERT_TRUE(wait_until([&] { return main_windows().empty(); }, 30s, 100ms));
    ASSERT_TRUE(wait_until([&] { return notifications.shown().size() == 1; }, 30s, 100ms));
    EXPECT_EQ(notifications.shown()[0].summary, "Orvel");
    EXPECT_NE(notifications.shown()[0].body.find("keeps Orvel in the system tray"),
              std::string::npos);
    EXPECT_TRUE(first.running());

    // A second start hands over to the first, which shows and focuses its window.
    PeerProcess second(program(), logged_to(env.logs_dir() / "second.log"));
    auto second_status = second.wait_exit(60s);
    ASSERT_TRUE(second_status) << read_file(env.logs_dir() / "second.log");
    EXPECT_EQ(second_status->code, 0) << read_file(env.logs_dir() / "second.log");
    ASSERT_TRUE(wait_until([&] { return !main_windows().empty(); }, 30s, 100ms));
    EXPECT_TRUE(wait_until(
        [&] {
            auto active = display->active_window();
            auto wins = main_windows();
            return std::find(wins.begin(), wins.end(), active) != wins.end();
        },
        30s, 100ms));

    // A second close: hidden again, no second notice.
    request_close(display->display(), main_windows().front());
    ASSERT_TRUE(wait_until([&] { return main_windows().empty(); }, 30s, 100ms));
    EXPECT_TRUE(first.running());
    EXPECT_EQ(notifications.shown().size(), 1u);

    // "Quit Orvel" ends the program with status 0.
    // Read anew each try: the program builds its menu again (new ids) as its
    // state changes, so a menu read just before a rebuild may be stale. The
    // menu is served from the program's GTK thread, which a loaded machine
    // may keep busy for a while. A program that quits before its answer to
    // the click is sent has still been clicked.
    std::string last_menu;
    bool clicked = false;
    EXPECT_TRUE(wait_until(
        [&] {
            if (clicked && !first.running()) return true;
            const auto now = watcher.menu(*item);
            last_menu.clear();
            for (const auto& e : now) last_menu += e.label + "; ";
            const auto quit = std::find_if(
                now.begin(), now.end(), [](const MenuEntry& e) { return e.label == "Quit Orvel"; });
            if (quit == now.end()) return false;
            clicked = true;
            return watcher.click(*item, quit->id);
        },
        90s, 200ms))
        << "the menu last read: " << last_menu << "\n"
        << log_text();
    auto status = first.wait_exit(60s);
    ASSERT_TRUE(status) << log_text();
    EXPECT_EQ(status->code, 0) << log_text();
}

TEST_F(ProgramStartup, AStateThatCannotBeCreatedEndsWithStatus101) {
    // The data directory cannot be created: a regular file stands in its way.
    auto blocker = env.root() / "blocker";
    write_file(blocker, "not a folder");
    env.set("ORVEL_CONFIG_DIR", (blocker / "data").string());
    PeerProcess program_run(program(), logged_to(log));
    auto status = program_run.wait_exit(120s);
    ASSERT_TRUE(status) << log_text();
    EXPECT_EQ(status->code, 101) << log_text();
    EXPECT_NE(log_text().find("setup failed"), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("Orvel initialized successfully"), std::string::npos);
}

// Started from an AppImage, the program installs the panel applets the build
// staged into its resource folder, and the activation file that starts it.
TEST_F(ProgramStartup, FromAnAppImageItInstallsTheAppletsItCarries) {
    const auto image = env.root() / "Orvel Voice.AppImage";
    write_file(image, "#!/bin/sh\nexit 0\n");
    env.set("APPIMAGE", image.string());
    const std::filesystem::path payload =
        std::filesystem::path(ORVEL_VOICE_BIN).parent_path().parent_path() / "share" /
        "orvel-voice" / "applets";
    ASSERT_TRUE(std::filesystem::exists(payload / "cosmic" / "orvel-panel-cosmic")) << payload;
    ASSERT_TRUE(std::filesystem::exists(payload / "xfce" / "liborvel-panel-xfce.so")) << payload;

    PeerProcess run(program(), logged_to(log));
    const auto data = env.data_home();
    const auto marker = data / "orvel" / "applets-deployed";
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }, 60s, 100ms))
        << log_text();

    const auto applet = data / "orvel" / "bin" / "orvel-panel-cosmic";
    EXPECT_EQ(read_file(applet), read_file(payload / "cosmic" / "orvel-panel-cosmic"));
    EXPECT_EQ(std::filesystem::status(applet).permissions() & std::filesystem::perms::all,
              static_cast<std::filesystem::perms>(0755));
    const auto entry = read_file(data / "applications" / "com.orvel.Voice.Panel.desktop");
    EXPECT_NE(entry.find("\nExec=" + applet.string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("X-CosmicApplet=true"), std::string::npos) << entry;
    EXPECT_EQ(read_file(data / "orvel" / "lib" / "liborvel-panel-xfce.so"),
              read_file(payload / "xfce" / "liborvel-panel-xfce.so"));
    const auto plugin =
        read_file(data / "xfce4" / "panel" / "plugins" / "orvel-panel-xfce.desktop");
    EXPECT_NE(plugin.find("X-XFCE-Module-Path=" + (data / "orvel" / "lib").string()),
              std::string::npos)
        << plugin;
    const auto service = read_file(data / "dbus-1" / "services" / "org.orvel.Voice1.service");
    EXPECT_NE(service.find("Name=org.orvel.Voice1\n"), std::string::npos) << service;
    EXPECT_NE(service.find(image.filename().string()), std::string::npos) << service;
    EXPECT_NE(read_file(marker).find(image.string()), std::string::npos);
}

}  // namespace
}  // namespace orvel::test

#undef CurrentTime
#undef False
