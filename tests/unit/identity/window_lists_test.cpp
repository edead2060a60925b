// Window and application lists from applet reports and the identity cache,
// resolved through desktop entries in a fixture folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "identity/app_lists.hpp"
#include "identity/linux.hpp"
#include "identity/toplevel_cache.hpp"
#include "peers/env_vars.hpp"
#include "peers/log_capture.hpp"
#include "peers/session_value.hpp"
#include "peers/test_env.hpp"

namespace orvel::identity {
namespace {

class WindowLists : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", (dir.path() / "home").string());
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        env.set("XDG_DATA_DIRS", (dir.path() / "system").string());
        entry("data", "org.gnome.Calculator",
              "[Desktop Entry]\nName=Calculator\nExec=gnome-calculator\n");
        entry("data", "firefox",
              "[Desktop Entry]\nName=Firefox\nExec=/usr/lib/firefox/firefox "
              "%u\nStartupWMClass=firefox\n");
        // The same stem lower in the search order is shadowed by the first one.
        entry("system", "firefox", "[Desktop Entry]\nName=Other\nExec=other-browser\n");
        entry("system", "org.kde.kate", "[Desktop Entry]\nName=Kate\nExec=kate -b %U\n");
        identity::store_identity({});
        linux::clear_applet_toplevels();
    }
    void TearDown() override {
        identity::store_identity({});
        linux::clear_applet_toplevels();
    }
    void entry(const std::string& where, const std::string& stem, const std::string& content) {
        const auto folder = dir.path() / where / "applications";
        std::filesystem::create_directories(folder);
        test::write_file(folder / (stem + ".desktop"), content);
    }
    test::TempDir dir{"orvel-identity"};
    test::EnvVars env;
    const platform::DesktopSession wayland = test::session_value("linux", true);
};

TEST_F(WindowLists, AppletReportPairsByPositionShorterListDecides) {
    linux::store_applet_toplevels({"firefox", "kate"}, {"Start Page"});
    const auto snaps = linux::applet_toplevel_snaps();
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0].id, "a:0");
    EXPECT_EQ(snaps[0].app_id, "firefox");
    EXPECT_FALSE(snaps[0].activated);
}

TEST_F(WindowLists, ProcessNameFromAppIdUsesKeysStemsAndLastPiece) {
    const std::pair<const char*, const char*> table[] = {
        {"Calculator", "gnome-calculator"},            // last "." piece of the stem
        {"org.gnome.Calculator", "gnome-calculator"},  // stem, ignoring case
        {"firefox", "firefox"},
        {"org.kde.kate", "kate"},
        {"  /opt/Weird/App  ", "app"},  // no entry: final path component
        {"   ", ""},
    };
    for (const auto& [id, name] : table) EXPECT_EQ(linux::process_name_from_app_id(id), name) << id;
}

// Another program may leave anything under a ".desktop" name in the user's
// folder: a FIFO held the scan for good, a link to the zero device or a huge
// file filled the memory. They are skipped unread; the real entries count.
TEST_F(WindowLists, StrangeFilesUnderDesktopNamesAreSkippedUnread) {
    const auto folder = dir.path() / "data" / "applications";
    ASSERT_EQ(::mkfifo((folder / "aa-fifo.desktop").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "ab-zero.desktop");
    test::write_file(folder / "ac-huge.desktop", "[Desktop Entry]\nName=Huge\nExec=huge\n");
    std::filesystem::resize_file(folder / "ac-huge.desktop", 3u << 29);
    EXPECT_EQ(linux::process_name_from_app_id("org.kde.kate"), "kate");
    EXPECT_EQ(linux::process_name_from_app_id("ac-huge"), "ac-huge");
    linux::store_applet_toplevels({"firefox"}, {"Start Page"});
    EXPECT_EQ(linux::collect_open_windows_wayland().size(), 1u);
}

TEST_F(WindowLists, WaylandWindowsComeFromTheWatcherOrElseTheApplet) {
    linux::store_applet_toplevels({"Calculator", "unknown.App", "", "firefox"},
                                  {"", "Thing", "no id", "Mail"});
    auto rows = linux::collect_open_windows_wayland();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].process_name, "gnome-calculator");
    EXPECT_EQ(rows[0].title, "Gnome Calculator");  // blank title: the capitalised name
    EXPECT_EQ(rows[0].window_id, "a:0");
    EXPECT_EQ(rows[0].identity_keys,
              (std::vector<std::string>{"gnome-calculator", "org.gnome.calculator"}));
    EXPECT_EQ(rows[1].process_name, "unknown.app");
    EXPECT_EQ(rows[1].identity_keys, (std::vector<std::string>{"unknown.app"}));
    EXPECT_EQ(rows[2].window_id, "a:3");
    for (const auto& row : rows) {
        EXPECT_EQ(row.pid, 0u);
        EXPECT_TRUE(row.not_active);
    }

    identity::IdentityCache cache;
    cache.cosmic_info_bound = true;
    cache.list_bound = true;
    cache.windows = {{"c:7", "org.kde.kate", "notes.txt", true}};
    cache.app_ids = {"org.kde.kate"};
    cache.activated_app_id = "org.kde.kate";
    cache.activated_title = "notes.txt";
    identity::store_identity(cache);
    rows = linux::collect_open_windows_wayland();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].window_id, "c:7");
    EXPECT_EQ(rows[0].process_name, "kate");
    EXPECT_FALSE(rows[0].not_active);
    EXPECT_EQ(linux::wayland_running_app_stems(), (std::vector<std::string>{"kate"}));
    EXPECT_EQ(wayland_identity_foreground(),
              std::make_pair(std::string("kate"), std::string("notes.txt")));
    EXPECT_TRUE(linux::status(wayland).identity_available);
}

TEST_F(WindowLists, WithoutWatcherOrAppletEverythingIsEmptyAndStatusSaysSo) {
    EXPECT_TRUE(linux::collect_open_windows_wayland().empty());
    EXPECT_TRUE(linux::wayland_running_app_stems().empty());
    EXPECT_FALSE(wayland_identity_foreground());
    const auto s = linux::status(wayland);
    EXPECT_FALSE(s.identity_available);
    EXPECT_TRUE(s.wayland);
    EXPECT_EQ(s.message, kWaylandIdentityUnavailableMessage);
    EXPECT_EQ(
        s.to_json().rfind(
            "{\"identity_available\":false,\"wayland\":true,\"message\":\"On this Wayland", 0),
        0u);

    EXPECT_EQ(linux::status(test::session_value("linux", false, true)).to_json(),
              "{\"identity_available\":true,\"wayland\":false,\"message\":\"\"}");
}

TEST_F(WindowLists, RunningAppsFromAppletAreSortedAndUnique) {
    linux::store_applet_toplevels({"org.kde.kate", "firefox", "org.kde.kate", ""},
                                  {"a", "b", "c", "d"});
    EXPECT_EQ(linux::wayland_running_app_stems(), (std::vector<std::string>{"firefox", "kate"}));
}

TEST(WindowListRoad, WaylandSessionsListTheCompositorsToplevels) {
    platform::DesktopSession s;
    s.x11_display = true;
    EXPECT_EQ(window_list_road_for(s), WindowListRoad::X11ClientList);
    s.wayland = true;
    EXPECT_EQ(window_list_road_for(s), WindowListRoad::WaylandToplevels);
    EXPECT_EQ(window_list_road_name(WindowListRoad::WaylandToplevels), "WaylandToplevels");
}

TEST(WindowListRoad, TheMakerSaysWhichRoadOnWhichDesktop) {
    test::LogCapture logs;
    EXPECT_EQ(make_window_lister(test::session_value("kde", true)),
              WindowListRoad::WaylandToplevels);
    EXPECT_TRUE(logs.has(log::Level::Info, "Window lists on kde: WaylandToplevels"));
}

}  // namespace
}  // namespace orvel::identity
