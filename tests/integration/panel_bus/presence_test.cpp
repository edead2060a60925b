// Applets announcing themselves: attach, menu ready, leaving the bus, the
// heartbeat lease and the process-wide flags presence keeps.
#include <gtest/gtest.h>

#include "identity/linux.hpp"
#include "panel_bus/flags.hpp"
#include "peers/panel_fixture.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using panel_bus::PanelUpdate;

std::vector<std::string> announced(const BusClient& c) {
    std::vector<std::string> out;
    for (const auto& s : c.signals())
        if (s.member == "PropertiesChanged") out.push_back(s.name + "=" + s.value);
    return out;
}

// Waits until the watcher saw `n` announcements.
bool wait_announced(BusClient& c, std::size_t n, std::chrono::milliseconds t = 10s) {
    return c.pump_until([&] { return announced(c).size() >= n; }, t);
}

TEST_F(PanelBusTest, AttachThenMenuReadyThenLeaving) {
    start_service();
    BusClient observer;
    {
        BusClient applet;
        EXPECT_TRUE(applet.call_bool("Attach"));
        ASSERT_TRUE(wait_announced(observer, 2));
        EXPECT_EQ(announced(observer),
                  (std::vector<std::string>{"AppletConnected=true", "AppletMenuReady=false"}));
        EXPECT_EQ(commands->take(), std::vector<std::string>{"AppletPresence(true)"});
        EXPECT_TRUE(panel_bus::applet_connected_flag().load());
        EXPECT_FALSE(panel_bus::applet_menu_ready_flag().load());

        EXPECT_FALSE(applet.call_bool("Attach")) << "a repeated Attach is not new";
        EXPECT_TRUE(commands->take().empty());

        observer.clear_signals();
        ASSERT_TRUE(applet.method("MenuReady").ok);
        ASSERT_TRUE(wait_announced(observer, 1));
        EXPECT_EQ(announced(observer), std::vector<std::string>{"AppletMenuReady=true"});
        EXPECT_EQ(commands->take(), std::vector<std::string>{"AppletPresence(true)"});
        EXPECT_TRUE(panel_bus::applet_menu_ready_flag().load());

        auto lists = [](sd_bus_message* m) {
            const char* ids[] = {"firefox", "code", nullptr};
            const char* titles[] = {"Mail", "Editor", nullptr};
            sd_bus_message_append_strv(m, const_cast<char**>(ids));
            sd_bus_message_append_strv(m, const_cast<char**>(titles));
        };
        ASSERT_TRUE(applet.method("ReportToplevels", lists).ok);
        EXPECT_EQ(identity::linux::applet_toplevel_snaps().size(), 2u);
        ASSERT_TRUE(applet
                        .method("SetReviewVisible",
                                [](sd_bus_message* m) { sd_bus_message_append(m, "b", 1); })
                        .ok);
        observer.clear_signals();
    }  // the applet's connection closes without Detach
    ASSERT_TRUE(wait_announced(observer, 2));
    EXPECT_EQ(announced(observer),
              (std::vector<std::string>{"AppletConnected=false", "AppletMenuReady=false"}));
    // The signals go out as the bus sees the peer leave; the session's side
    // of the leaving may follow a moment later.
    std::vector<std::string> told;
    EXPECT_TRUE(wait_until(
        [&] {
            for (auto& c : commands->take()) told.push_back(std::move(c));
            return !told.empty() && identity::linux::applet_toplevel_snaps().empty() &&
                   !panel_bus::applet_review_visible_flag().load();
        },
        30s, 10ms));
    EXPECT_EQ(told, std::vector<std::string>{"AppletPresence(false)"});
    EXPECT_TRUE(identity::linux::applet_toplevel_snaps().empty());
    EXPECT_FALSE(panel_bus::applet_review_visible_flag().load());
    EXPECT_FALSE(panel_bus::applet_reports_review_flag().load());
    EXPECT_FALSE(panel_bus::applet_connected_flag().load());
}

TEST_F(PanelBusTest, CallsBeforeAttachAreIgnored) {
    start_service();
    BusClient applet;
    ASSERT_TRUE(applet.method("MenuReady").ok);
    ASSERT_TRUE(applet
                    .method("ReportExtensionCode",
                            [](sd_bus_message* m) { sd_bus_message_append(m, "b", 1); })
                    .ok);
    EXPECT_FALSE(applet.call_bool("WatchModifiers"));
    EXPECT_FALSE(panel_bus::shell_modifier_watch_flag().load());
    EXPECT_FALSE(panel_bus::applet_update_pending_flag().load());
    EXPECT_EQ(applet.get("AppletMenuReady"), "false");
    EXPECT_TRUE(commands->take().empty());
}

TEST_F(PanelBusTest, DetachOfOneOfTwoClearsOnlyTheReviewFlags) {
    start_service();
    BusClient a, b, observer;
    for (auto* c : {&a, &b}) {
        ASSERT_TRUE(c->call_bool("Attach"));
        ASSERT_TRUE(c->method("MenuReady").ok);
    }
    ASSERT_TRUE(a.method("SetReviewVisible", [](sd_bus_message* m) {
                     sd_bus_message_append(m, "b", 1);
                 }).ok);
    commands->take();
    observer.pump_until([] { return false; }, 100ms);
    observer.clear_signals();
    ASSERT_TRUE(a.method("Detach").ok);
    PanelUpdate marker;
    marker.status_message = "after detach";
    publish_and_wait(observer, marker, "StatusMessage");
    EXPECT_EQ(announced(observer), std::vector<std::string>{"StatusMessage=after detach"});
    EXPECT_TRUE(commands->take().empty());
    EXPECT_FALSE(panel_bus::applet_review_visible_flag().load());
    EXPECT_FALSE(panel_bus::applet_reports_review_flag().load());
    EXPECT_TRUE(panel_bus::applet_menu_ready_flag().load());
}

TEST_F(PanelBusTest, LastWatcherLeavingReleasesEveryChord) {
    start_service();
    BusClient observer;
    PanelUpdate chords;
    chords.modifier_chords =
        std::vector<panel_bus::TextPair>{{"hold", "Ctrl+Alt"}, {"toggle", "Super"}};
    publish_and_wait(observer, chords, "ModifierChords");
    {
        BusClient stays;
        ASSERT_TRUE(stays.call_bool("Attach"));
        ASSERT_TRUE(stays.call_bool("WatchModifiers"));
        {
            BusClient leaves;
            ASSERT_TRUE(leaves.call_bool("Attach"));
            ASSERT_TRUE(leaves.call_bool("WatchModifiers"));
            ASSERT_TRUE(leaves.method("Detach").ok);
        }
        EXPECT_EQ(commands->take(), std::vector<std::string>{"AppletPresence(true)"})
            << "a watcher is left, so nothing is released";
        EXPECT_TRUE(panel_bus::shell_modifier_watch_flag().load());
    }  // the last watcher leaves the bus without Detach
    ASSERT_TRUE(commands->wait_count(3, 10s));
    EXPECT_EQ(commands->take(), (std::vector<std::string>{"ModifierChordEdge(hold,false)",
                                                          "ModifierChordEdge(toggle,false)",
                                                          "AppletPresence(false)"}));
    EXPECT_FALSE(panel_bus::shell_modifier_watch_flag().load());
}

TEST_F(PanelBusTest, StaleCodeFlagFollowsTheSetOfStaleApplets) {
    start_service();
    auto stale = [](bool v) {
        return [v](sd_bus_message* m) { sd_bus_message_append(m, "b", int(v)); };
    };
    BusClient a, observer;
    {
        BusClient b;
        for (auto* c : {&a, &b}) {
            ASSERT_TRUE(c->call_bool("Attach"));
            ASSERT_TRUE(c->method("ReportExtensionCode", stale(true)).ok);
        }
        ASSERT_TRUE(a.method("ReportExtensionCode", stale(false)).ok);
        EXPECT_TRUE(panel_bus::applet_update_pending_flag().load());
    }
    // b left the bus; its stale entry goes with it.
    ASSERT_TRUE(
        observer.pump_until([] { return !panel_bus::applet_update_pending_flag().load(); }, 10s));
}

TEST_F(PanelBusTest, HeartbeatLeaseClampsAndExpires) {
    start_service();
    BusClient client, observer;
    EXPECT_EQ(client.call_u("Heartbeat", 100), 30u);
    EXPECT_EQ(client.call_u("Heartbeat", 5), 5u);
    ASSERT_TRUE(wait_announced(observer, 2));
    EXPECT_EQ(announced(observer),
              (std::vector<std::string>{"AppletConnected=true", "AppletMenuReady=true"}));
    EXPECT_EQ(commands->take(), std::vector<std::string>{"AppletPresence(true)"});

    // A lease-only client is not attached: its windows are not stored.
    auto lists = [](sd_bus_message* m) {
        const char* ids[] = {"firefox", nullptr};
        sd_bus_message_append_strv(m, const_cast<char**>(ids));
        sd_bus_message_append_strv(m, const_cast<char**>(ids));
    };
    ASSERT_TRUE(client.method("ReportToplevels", lists).ok);
    EXPECT_TRUE(identity::linux::applet_toplevel_snaps().empty());

    EXPECT_EQ(client.call_u("Heartbeat", 0), 0u);
    ASSERT_TRUE(wait_announced(observer, 4));
    EXPECT_EQ(announced(observer)[2], "AppletConnected=false");
    EXPECT_EQ(commands->take(), std::vector<std::string>{"AppletPresence(false)"});

    // A short lease runs out by itself and the lease thread announces it.
    observer.clear_signals();
    EXPECT_EQ(client.call_u("Heartbeat", 1), 1u);
    ASSERT_TRUE(wait_announced(observer, 4, 15s));
    EXPECT_EQ(announced(observer),
              (std::vector<std::string>{"AppletConnected=true", "AppletMenuReady=true",
                                        "AppletConnected=false", "AppletMenuReady=false"}));
    EXPECT_EQ(client.get("AppletConnected"), "false");
}

TEST_F(PanelBusTest, LeaseEndingLeavesAttachedAppletConnected) {
    start_service();
    BusClient applet, observer;
    ASSERT_TRUE(applet.call_bool("Attach"));
    ASSERT_TRUE(wait_announced(observer, 2));
    observer.clear_signals();
    EXPECT_EQ(applet.call_u("Heartbeat", 1), 1u);
    ASSERT_TRUE(wait_announced(observer, 2, 15s));
    EXPECT_EQ(announced(observer),
              (std::vector<std::string>{"AppletMenuReady=true", "AppletMenuReady=false"}));
    EXPECT_EQ(applet.get("AppletConnected"), "true");
}

}  // namespace
}  // namespace orvel::test
