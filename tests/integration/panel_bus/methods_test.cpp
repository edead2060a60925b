// Applet calls that become commands for the main program, the checks that
// drop them, and the two query methods against a real data.db.
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "history/daily_stats.hpp"
#include "history/dashboard_stats.hpp"
#include "panel_bus/flags.hpp"
#include "peers/db_env.hpp"
#include "peers/panel_fixture.hpp"
#include "peers/time_zone.hpp"

namespace orvel::test {
namespace {

using panel_bus::PanelUpdate;
using Append = std::function<void(sd_bus_message*)>;
using namespace std::chrono_literals;

TEST_F(PanelBusTest, CallsBecomeCommandsOrAreDropped) {
    start_service();
    BusClient client;
    struct Case {
        const char* member;
        Append args;
        std::vector<std::string> expected;
    };
    auto s = [](const char* v) {
        return [v](sd_bus_message* m) { sd_bus_message_append(m, "s", v); };
    };
    auto sb = [](const char* v, bool on) {
        return [v, on](sd_bus_message* m) { sd_bus_message_append(m, "sb", v, int(on)); };
    };
    const Case cases[] = {
        {"ToggleRecording", {}, {"ToggleRecording"}},
        {"StopRecording", {}, {"StopRecording"}},
        {"Cancel", {}, {"Cancel"}},
        {"ToggleDictation", {}, {"ToggleDictation"}},
        {"SetDictationEnabled",
         [](sd_bus_message* m) { sd_bus_message_append(m, "b", 0); },
         {"SetDictationEnabled(false)"}},
        {"SetActiveMode", s("email"), {"SetActiveMode(email)"}},
        {"SetActiveMode", s(""), {"SetActiveMode()"}},
        {"OpenMainWindow", {}, {"OpenMainWindow"}},
        {"CopyLastTranscription", {}, {"CopyLastTranscription"}},
        {"AcceptCommandReview", {}, {"AcceptCommandReview"}},
        {"CopyCommandReview", {}, {"CopyCommandReview"}},
        {"DismissCommandReview", {}, {"DismissCommandReview"}},
        {"RetryPendingInjection", {}, {"RetryPendingInjection"}},
        {"RetranscribeLast", {}, {"RetranscribeLast"}},
        {"OpenHealthFix", {}, {"OpenHealthFix"}},
        {"Quit", {}, {"Quit"}},
        {"AskOrvel", {}, {"AskOrvel"}},
        {"RefineCommandReview", {}, {"RefineCommandReview"}},
        // Arguments to a method that takes none are ignored.
        {"ToggleRecording", s("extra"), {"ToggleRecording"}},
        {"OpenPage", s("settings"), {"OpenPage(settings)"}},
        {"OpenPage", s("history"), {"OpenPage(history)"}},
        {"OpenPage", s("Settings"), {}},
        {"OpenPage", s(""), {}},
        {"OpenPage", s("../../etc"), {}},
        {"SetOption", sb("sounds", false), {"SetOption(sounds,false)"}},
        {"SetOption", sb("polish", true), {"SetOption(polish,true)"}},
        {"SetOption", sb("quiet-apps", true), {"SetOption(quiet-apps,true)"}},
        {"SetOption", sb("Sounds", true), {}},
        {"SetOption", sb("autostart", true), {}},
    };
    for (const auto& c : cases) {
        auto r = client.method(c.member, c.args);
        EXPECT_TRUE(r.ok) << c.member << ": " << r.error_message;
        if (r.reply) sd_bus_message_unref(r.reply);
        EXPECT_EQ(commands->take(), c.expected) << c.member;
    }
}

TEST_F(PanelBusTest, UndecodableArgumentsGetAnErrorAndNoCommand) {
    start_service();
    BusClient client;
    const std::pair<const char*, Append> cases[] = {
        {"SetDictationEnabled", [](sd_bus_message* m) { sd_bus_message_append(m, "s", "yes"); }},
        {"SetDictationEnabled", {}},
        {"SetOption", [](sd_bus_message* m) { sd_bus_message_append(m, "s", "sounds"); }},
        {"Heartbeat", [](sd_bus_message* m) { sd_bus_message_append(m, "s", "5"); }},
        {"Attach", [](sd_bus_message* m) { sd_bus_message_append(m, "b", 1); }},
    };
    for (const auto& [member, args] : cases) {
        auto r = client.method(member, args);
        EXPECT_FALSE(r.ok) << member;
        EXPECT_EQ(r.error_name, "org.freedesktop.DBus.Error.InvalidArgs") << member;
    }
    EXPECT_TRUE(commands->take().empty());
    EXPECT_EQ(client.get("AppletConnected"), "false");
}

// Any process of the session may call: a text longer than any id, or a
// list of windows longer than any desktop has, is refused before anything
// holds it; ids of a real length still pass.
TEST_F(PanelBusTest, OverlongArgumentsAreRefusedBeforeAnythingHoldsThem) {
    start_service();
    BusClient client;
    const std::string huge(30u << 20, 'm');
    const std::string longest(1024, 'm');
    const std::string title(5000, 't');
    const std::pair<const char*, Append> refused[] = {
        {"SetActiveMode", [&](sd_bus_message* m) { sd_bus_message_append(m, "s", huge.c_str()); }},
        {"SetOption", [&](sd_bus_message* m) { sd_bus_message_append(m, "sb", huge.c_str(), 1); }},
        {"OpenPage",
         [&](sd_bus_message* m) { sd_bus_message_append(m, "s", (longest + "x").c_str()); }},
    };
    for (const auto& [member, args] : refused) {
        auto r = client.method(member, args);
        EXPECT_FALSE(r.ok) << member;
        EXPECT_EQ(r.error_name, "org.freedesktop.DBus.Error.InvalidArgs") << member;
        EXPECT_NE(r.error_message.find("longer than accepted"), std::string::npos)
            << r.error_message;
    }
    EXPECT_TRUE(commands->take().empty());

    auto at_limit = client.method("SetActiveMode", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "s", longest.c_str());
    });
    EXPECT_TRUE(at_limit.ok) << at_limit.error_message;
    sd_bus_message_unref(at_limit.reply);
    EXPECT_EQ(commands->take_actions(1, 5s),
              std::vector<std::string>{"SetActiveMode(" + longest + ")"});

    ASSERT_TRUE(client.method("Attach").ok);
    auto lists = [&](std::size_t count, const std::string& text) {
        return [count, text](sd_bus_message* m) {
            for (int list = 0; list < 2; ++list) {
                sd_bus_message_open_container(m, 'a', "s");
                for (std::size_t i = 0; i < count; ++i) sd_bus_message_append(m, "s", text.c_str());
                sd_bus_message_close_container(m);
            }
        };
    };
    auto too_many = client.method("ReportToplevels", lists(1025, "app"));
    EXPECT_EQ(too_many.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
    auto too_long = client.method("ReportToplevels", lists(1, title));
    EXPECT_EQ(too_long.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
    auto fine = client.method("ReportToplevels", lists(3, "app"));
    EXPECT_TRUE(fine.ok) << fine.error_message;
    sd_bus_message_unref(fine.reply);
    // The arrays are pairs by position: three ids and one title are no report.
    auto uneven = client.method("ReportToplevels", [](sd_bus_message* m) {
        sd_bus_message_append(m, "as", 3, "a", "b", "c");
        sd_bus_message_append(m, "as", 1, "title");
    });
    EXPECT_FALSE(uneven.ok);
    EXPECT_EQ(uneven.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_NE(uneven.error_message.find("differ in length (3 and 1)"), std::string::npos)
        << uneven.error_message;
}

TEST_F(PanelBusTest, NoReplyCallStillActs) {
    start_service();
    BusClient client;
    ASSERT_TRUE(client.call("org.orvel.Voice1", "Quit", {}, true).ok);
    // A later call with a reply is answered after the earlier one ran.
    auto r = client.method("Cancel");
    ASSERT_TRUE(r.ok);
    sd_bus_message_unref(r.reply);
    EXPECT_EQ(commands->take(), (std::vector<std::string>{"Quit", "Cancel"}));
}

TEST_F(PanelBusTest, ChordEdgesNeedAWatcherAndAPublishedChord) {
    start_service();
    BusClient watcher, stranger;
    PanelUpdate chords;
    chords.modifier_chords = std::vector<panel_bus::TextPair>{{"hold", "Ctrl+Alt"}};
    publish_and_wait(watcher, chords, "ModifierChords");

    auto edge = [](const char* id, bool down) {
        return [id, down](sd_bus_message* m) { sd_bus_message_append(m, "sb", id, int(down)); };
    };
    ASSERT_TRUE(stranger.method("ModifierChordEdge", edge("hold", true)).ok);
    EXPECT_TRUE(commands->take().empty()) << "an edge from a non-watcher was passed on";

    EXPECT_FALSE(watcher.call_bool("WatchModifiers")) << "watching before Attach";
    ASSERT_TRUE(watcher.call_bool("Attach"));
    ASSERT_TRUE(watcher.call_bool("WatchModifiers"));
    commands->take();
    ASSERT_TRUE(watcher.method("ModifierChordEdge", edge("hold", true)).ok);
    ASSERT_TRUE(watcher.method("ModifierChordEdge", edge("hold", false)).ok);
    ASSERT_TRUE(watcher.method("ModifierChordEdge", edge("toggle", true)).ok);
    EXPECT_EQ(commands->take(), (std::vector<std::string>{"ModifierChordEdge(hold,true)",
                                                          "ModifierChordEdge(hold,false)"}));

    PanelUpdate none;
    none.modifier_chords = std::vector<panel_bus::TextPair>{};
    watcher.clear_signals();
    publish_and_wait(watcher, none, "ModifierChords");
    ASSERT_TRUE(watcher.method("ModifierChordEdge", edge("hold", true)).ok);
    EXPECT_TRUE(commands->take().empty());
}

TEST_F(PanelBusTest, ReviewVisibleSetsBothFlags) {
    start_service();
    BusClient client;
    auto visible = [](bool v) {
        return [v](sd_bus_message* m) { sd_bus_message_append(m, "b", int(v)); };
    };
    ASSERT_TRUE(client.method("SetReviewVisible", visible(true)).ok);
    EXPECT_TRUE(panel_bus::applet_review_visible_flag().load());
    ASSERT_TRUE(client.method("SetReviewVisible", visible(false)).ok);
    EXPECT_TRUE(panel_bus::applet_reports_review_flag().load());
    EXPECT_FALSE(panel_bus::applet_review_visible_flag().load());
    EXPECT_TRUE(commands->take().empty());
}

TEST_F(PanelBusTest, ListModesKeepsSettingsOrder) {
    start_service();
    BusClient client;
    PanelUpdate u;
    u.modes = std::vector<panel_bus::ModeEntry>{{"default", "Plain", "oklch(62% 0.02 250)"},
                                                {"email", "Email", "#ABC"},
                                                {"mine", "Mine", "rgb(1,2,3)"}};
    panel->publish(u);
    PanelUpdate marker;
    marker.status_message = "after modes";
    publish_and_wait(client, marker, "StatusMessage");
    auto r = client.method("ListModes");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(value_text(r.reply),
              "[(default,Plain,#7d8792),(email,Email,#aabbcc),(mine,Mine,#010203)]");
    sd_bus_message_unref(r.reply);
}

std::string today_stats(BusClient& client) {
    auto r = client.method("TodayStats");
    if (!r.ok) return "error:" + r.error_name;
    std::uint32_t words = 0, takes = 0;
    sd_bus_message_read(r.reply, "uu", &words, &takes);
    sd_bus_message_unref(r.reply);
    return std::to_string(words) + "," + std::to_string(takes);
}

TEST_F(PanelBusTest, TodayStatsReadsTheDatabase) {
    ScopedTimeZone utc("UTC0");
    DataDirEnv data;
    start_service();
    BusClient client;
    EXPECT_EQ(today_stats(client), "0,0") << "a fresh database has no row for today";

    auto conn = db::open_db();
    ASSERT_TRUE(conn) << conn.error().message();
    const auto today = history::stats_compute::date_text(history::stats_compute::utc_date_today());
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(history::record_transcription_stats(*conn, today, i < 10 ? 20 : 25, 100));
    EXPECT_EQ(today_stats(client), "250,12");

    exec_sql(*conn, "UPDATE daily_stats SET words_count = -4, transcriptions_count = 99999999999");
    EXPECT_EQ(today_stats(client), "0,4294967295");
}

// "Today" on the panel is the day the dashboard ends on: the UTC date the rows
// are written under, also where the local date is already the next day (just
// after midnight east of UTC) or still the day before (late evening west).
TEST_F(PanelBusTest, TodayStatsIsTheDashboardsToday) {
    DataDirEnv data;
    start_service();
    BusClient client;
    auto conn = db::open_db();
    ASSERT_TRUE(conn) << conn.error().message();
    using namespace std::chrono;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto now = system_clock::now();
        bool held = true;
        for (const auto& zone : zones_past_their_midnight(now)) {
            ScopedTimeZone tz(zone.tz);
            exec_sql(*conn, "DELETE FROM daily_stats");
            const auto utc = history::stats_compute::date_text(year_month_day{floor<days>(now)});
            const auto local = history::stats_compute::date_text(zone.local_date);
            ASSERT_NE(utc, local) << zone.tz;
            ASSERT_TRUE(history::record_transcription_stats(*conn, utc, 40, 100));
            ASSERT_TRUE(history::record_transcription_stats(*conn, utc, 6, 100));
            ASSERT_TRUE(history::record_transcription_stats(*conn, local, 3, 100));
            const std::string answer = today_stats(client);
            auto dashboard = history::get_dashboard_stats(*conn, history::OverviewRange::SevenDays);
            ASSERT_TRUE(dashboard) << dashboard.error().message();
            if (!zone.still_holds(now, system_clock::now())) {
                held = false;
                break;
            }
            ASSERT_FALSE(dashboard->words_dictated_7d.empty());
            EXPECT_EQ(dashboard->words_dictated_7d.back(), (history::WordsByDay{utc, 46}))
                << zone.tz;
            EXPECT_EQ(answer, "46,2") << zone.tz;
        }
        if (held) return;
    }
    FAIL() << "the clock kept crossing a midnight";
}

TEST_F(PanelBusTest, TodayStatsWithAnUnreadableDatabaseIsZero) {
    DataDirEnv data;
    std::filesystem::create_directories(data.data_db());  // a directory where the file should be
    start_service();
    BusClient client;
    EXPECT_EQ(today_stats(client), "0,0");
}

}  // namespace
}  // namespace orvel::test
