// The application and window pickers through the dispatcher: real xterm
// processes with windows on a private X server (openbox keeps the client
// list and the focus), Wayland toplevels as the panel applets report them,
// and the applications cache of a real data.db behind the names and icons.
#include "commands/app_list_cmds.hpp"

#include <unistd.h>

#include <algorithm>

#include "commands/settings_services.hpp"
#include "commands_fixture.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "db/applications.hpp"
#include "db/database.hpp"
#include "identity/app_lists.hpp"
#include "identity/linux.hpp"
#include "peers/session_value.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;

// Gives the first row whose string field `key` equals `value`, or nullptr. The pointer leads into
// `rows`, so callers keep the reply in a named json first; a pointer into a temporary would
// dangle. A missing key reads as "", and a field holding null or a number makes value() throw, so
// search by string fields only.
const json* by_key(const json& rows, const std::string& key, const std::string& value) {
    for (const auto& r : rows)
        if (r.value(key, "") == value) return &r;
    return nullptr;
}

class AppListCmdsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        start();
    }
    void TearDown() override {
        // The toplevels are stored through a free function, outside the fixture's own members, so
        // one test's Wayland windows would still be there for the next if they were not cleared
        // here.
        identity::linux::clear_applet_toplevels();
        CommandsTest::TearDown();
    }
};

TEST_F(AppListCmdsTest, OnX11OnlyProcessesWithWindowsAreListedOnce) {
    XvfbDisplay display(env, {.window_manager = true});
    state->desktop = test::session_value("linux", false, true);
    auto first = display.open_target("first-term");
    auto second = display.open_target("second-term");

    auto r = call("get_running_apps");
    ASSERT_TRUE(r.ok) << r.text;
    const json rows = r.value();
    // Two xterm processes are one application, named and cached.
    ASSERT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const json& e) { return e["process_name"] == "xterm"; }),
              1);
    const json* xterm = by_key(rows, "process_name", "xterm");
    ASSERT_NE(xterm, nullptr) << rows.dump();
    EXPECT_EQ((*xterm)["display_name"], "Xterm");
    ASSERT_TRUE((*xterm)["exe_path"].is_string());
    // Only the end of the path is compared, because the directory xterm is installed in differs
    // between systems.
    EXPECT_TRUE((*xterm)["exe_path"].get<std::string>().ends_with("xterm"));
    EXPECT_EQ((*xterm)["identity_keys"], json::array());
    // The window manager has no client window of its own; the X server none.
    EXPECT_EQ(by_key(rows, "process_name", "xvfb"), nullptr);
    EXPECT_EQ(by_key(rows, "process_name", "openbox"), nullptr);
    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    // Counts the row the listing itself wrote: two processes of one name must share a single cache
    // entry.
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM applications WHERE process_name = 'xterm'"),
              1);

    auto windows = call("get_open_windows");
    ASSERT_TRUE(windows.ok) << windows.text;
    const json list = windows.value();
    // Both windows have the process name xterm, so only the title tells them apart. Unlike the
    // application list, this one keeps an entry for each window.
    const json* w = by_key(list, "title", "second-term");
    ASSERT_NE(w, nullptr) << list.dump();
    EXPECT_EQ((*w)["process_name"], "xterm");
    EXPECT_EQ((*w)["display_name"], "Xterm");
    // The id is the X window number as decimal text, not as a JSON number.
    EXPECT_EQ((*w)["window_id"], std::to_string(second->window()));
    EXPECT_EQ((*w)["is_browser"], false);
    EXPECT_EQ((*w)["icon_base64"], nullptr);
    EXPECT_NE(by_key(list, "title", "first-term"), nullptr);
}

TEST_F(AppListCmdsTest, WithoutAnXServerTheListsAreEmpty) {
    env.unset("DISPLAY");
    state->desktop = test::session_value("linux", false);
    auto apps = call("get_running_apps");
    ASSERT_TRUE(apps.ok) << apps.text;
    // The raw text is compared so that no display means a successful call with an empty array,
    // neither an error nor null.
    EXPECT_EQ(apps.text, "[]");
    auto windows = call("get_open_windows");
    ASSERT_TRUE(windows.ok) << windows.text;
    EXPECT_EQ(windows.text, "[]");
}

TEST_F(AppListCmdsTest, OnWaylandTheToplevelsNameTheApplications) {
    state->desktop = test::session_value("linux", true);
    // Application ids and titles pair up by position. The pairs cover a repeated id with two
    // titles, a wholly blank entry, and an upper-case name beside lower-case ones.
    identity::linux::store_applet_toplevels({"org.gnome.Nautilus", "bash", "", "bash", "Beta"},
                                            {"Files", "shell", "", "other shell", "b"});
    auto r = call("get_running_apps");
    ASSERT_TRUE(r.ok) << r.text;
    const json rows = r.value();
    // A shell is an application here; nothing has an executable path.
    ASSERT_NE(by_key(rows, "process_name", "bash"), nullptr) << rows.dump();
    // This loop would pass on an empty list; the assertion on bash above rules that out.
    for (const auto& row : rows) {
        EXPECT_TRUE(row["exe_path"].is_null());
        EXPECT_EQ(row["identity_keys"], json::array());
        EXPECT_FALSE(row["process_name"].get<std::string>().empty());
    }
    // Names are lowered before the check because the order must ignore case: compared byte by
    // byte, capitals come before all small letters, so "Beta" would precede "bash".
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(text::to_lower(row["display_name"].get<std::string>()));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << rows.dump();

    auto windows = call("get_open_windows");
    ASSERT_TRUE(windows.ok) << windows.text;
    // Five pairs went in and the blank one is dropped, which leaves four; the two bash windows
    // count separately here.
    EXPECT_EQ(windows.value().size(), 4u) << windows.text;
}

TEST_F(AppListCmdsTest, IconsComeFromTheCacheAndResolvingFillsIt) {
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    // Stands in for the look-up of installed applications and knows the exact name "firefox" only.
    // The bytes are captured by value, so the function keeps its own copy.
    state->app_names = [png](const std::string& name) -> std::optional<db::ResolvedApp> {
        if (name != "firefox") return std::nullopt;
        return db::ResolvedApp{"Firefox Web Browser", png};
    };
    // Never seen: no icon, and nothing is stored by the icon look-up.
    EXPECT_EQ(call("get_app_icon", {{"processName", "firefox"}}).text, "null");
    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM applications"), 0);

    auto resolved = call("resolve_target_app", {{"processName", "firefox"}});
    ASSERT_TRUE(resolved.ok) << resolved.text;
    // The reply is a two-element array: display name, then the icon in base64 or null.
    EXPECT_EQ(resolved.value(), json::array({"Firefox Web Browser", base64_encode(png)}));
    // A path and a plain name ask for the same row.
    EXPECT_EQ(call("get_app_icon", {{"processName", "/usr/bin/Firefox"}}).value(),
              base64_encode(png));

    // The resolver returns nothing for this name, so the display name is built from the process
    // name: the hyphen becomes a space and each word gets a capital.
    auto plain = call("resolve_target_app", {{"processName", "gnome-calculator"}});
    ASSERT_TRUE(plain.ok) << plain.text;
    EXPECT_EQ(plain.value(), json::array({"Gnome Calculator", nullptr}));
    EXPECT_EQ(call("get_app_icon", {{"processName", "gnome-calculator"}}).text, "null");
}

TEST_F(AppListCmdsTest, TheExecutablePickerAsksTheDialogAndCancelIsNull) {
    std::vector<shell::OpenDialogRequest> asked;
    std::optional<std::filesystem::path> choice = "/opt/Tool/tool.AppImage";
    // `choice` is captured by reference, so resetting it further down turns the next answer into a
    // cancel without installing a new function.
    settings_services->open_file_dialog = [&](const shell::OpenDialogRequest& r) {
        asked.push_back(r);
        return choice;
    };
    EXPECT_EQ(call("pick_executable_file").value(), "/opt/Tool/tool.AppImage");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Select an application executable");
    ASSERT_EQ(asked[0].filters.size(), 2u);
    EXPECT_EQ(asked[0].filters[0].name, "Executables");
    EXPECT_EQ(asked[0].filters[0].patterns,
              (std::vector<std::string>{"*.exe", "*.app", "*.AppImage", "*.bin"}));
    EXPECT_EQ(asked[0].filters[1].name, "All files");
    choice.reset();
    EXPECT_EQ(call("pick_executable_file").text, "null");
}

// The X11 list's rules over a fixed process table (the real one changes).
TEST_F(AppListCmdsTest, SystemProcessesAndRepeatsAreLeftOut) {
    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    // Nine of the ten entries are passed as having windows; 18 is not. Of those nine, 11 and 16
    // repeat a name once path and case are ignored, 12 and 13 are system processes, and 99 is
    // passed as the caller's own pid. Four remain.
    const std::vector<runtime::ProcessEntry> table = {
        {10, "Firefox", std::string("/usr/lib/firefox/firefox")},
        {11, "/opt/firefox/firefox", std::string("/opt/firefox/firefox")},
        {12, "bash", std::string("/usr/bin/bash")},
        {13, "systemd", std::nullopt},
        {14, "gedit", std::nullopt},
        {15, "beta", std::nullopt},
        {16, "Beta", std::nullopt},
        {17, "alpha", std::nullopt},
        {18, "no-window", std::nullopt},
        {99, "self", std::nullopt},
    };
    const auto rows =
        identity::running_apps_x11(*conn, table, {10, 11, 12, 13, 14, 15, 16, 17, 99}, 99, {});
    std::vector<std::string> keys;
    for (const auto& r : rows) keys.push_back(r.process_name);
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "beta", "firefox", "gedit"}));
    EXPECT_EQ(rows[2].exe_path, "/usr/lib/firefox/firefox");  // the first one met
    // An empty set of window owners means no applications, not an unfiltered list.
    EXPECT_TRUE(identity::running_apps_x11(*conn, table, {}, 99, {}).empty());
}

TEST_F(AppListCmdsTest, OpenWindowsPutTheFocusedOneFirstAndStopAt120) {
    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    std::vector<identity::IdentityWindowRow> rows;
    // One row more than the limit, with titles running backwards: i = 0 is "Window 120" and i =
    // 120 is "Window 000". Cutting to 120 before sorting would lose "Window 000", which is
    // expected right after the focused window.
    for (int i = 0; i < 121; ++i) {
        identity::IdentityWindowRow r;
        r.title = fmt::format("Window {:03}", 120 - i);
        r.window_id = std::to_string(i);
        r.process_name = i % 2 ? "firefox" : "code";
        // The flag is inverted: only row 77, "Window 043", is the focused one. By title alone it
        // would not come first.
        r.not_active = i != 77;
        rows.push_back(std::move(r));
    }
    const auto out = identity::open_window_entries(
        *conn, rows, [](std::string_view name) { return name == "firefox"; }, {});
    ASSERT_EQ(out.size(), 120u);
    EXPECT_EQ(out[0].window_id, "77");
    EXPECT_EQ(out[1].title, "Window 000");
    EXPECT_EQ(out[2].title, "Window 001");
    // Row 77 is odd and so firefox, which the predicate accepts; "Window 000" is row 120, even and
    // so code.
    EXPECT_EQ(out[0].is_browser, true);
    EXPECT_EQ(out[1].is_browser, false);
    EXPECT_EQ(out[1].display_name, "Code");
}

}  // namespace
}  // namespace orvel::test
