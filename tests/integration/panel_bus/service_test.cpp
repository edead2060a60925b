// The panel object on a real private session bus: its properties, its
// introspection, the publisher's announcements and taking the name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <set>

#include "app_state/app_state.hpp"
#include "panel_bus/interface.hpp"
#include "peers/captured_log.hpp"
#include "peers/panel_fixture.hpp"
#include "peers/peer_process.hpp"

namespace orvel::test {
namespace {

using panel_bus::PanelUpdate;
using namespace std::chrono_literals;

// The reply is an a{sv} read entry by entry: an unlisted name fails the lookup, a wrong type fails
// the signature comparison, and a missing property shows in the final count.
TEST_F(PanelBusTest, GetAllAnswersEveryPropertyWithItsType) {
    start_service();
    BusClient client;
    auto r = client.call("org.freedesktop.DBus.Properties", "GetAll", [](sd_bus_message* m) {
        sd_bus_message_append(m, "s", "org.orvel.Voice1");
    });
    ASSERT_TRUE(r.ok) << r.error_message;
    std::set<std::string> seen;
    ASSERT_GE(sd_bus_message_enter_container(r.reply, 'a', "{sv}"), 0);
    // Entering gives a positive number for an entry, 0 at the end of the array and a negative
    // number on an error, so the loop ends in both latter cases; entries lost that way fail the
    // size check.
    while (sd_bus_message_enter_container(r.reply, 'e', "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(r.reply, "s", &name);
        const char* contents = nullptr;
        // Peeking at a variant yields the signature of what it holds and consumes nothing. The
        // variant must therefore be skipped below, since a container can only be left once
        // everything in it has been read.
        sd_bus_message_peek_type(r.reply, nullptr, &contents);
        const auto* info = panel_bus::find_property(name);
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(info->signature, contents) << name;
        // The name points into the message, so the set keeps a copy that outlives the unref. A
        // name sent twice counts once.
        seen.insert(name);
        sd_bus_message_skip(r.reply, "v");
        sd_bus_message_exit_container(r.reply);
    }
    sd_bus_message_unref(r.reply);
    EXPECT_EQ(seen.size(), panel_bus::properties().size());
}

// Lookups are case-sensitive: "State" reads while "state" is refused. Writing a property that can
// be read gets the same UnknownProperty answer as a name that does not exist.
TEST_F(PanelBusTest, PropertyErrorsNameWhatWasAsked) {
    panel_bus::PanelSnapshot initial;
    initial.state = "Dormant";
    start_service(initial);
    BusClient client;
    EXPECT_EQ(client.get("State"), "Dormant");
    EXPECT_EQ(client.get("ExpectedSecs"), "120");

    struct Case {
        const char* member;
        const char* iface;
        const char* property;
        const char* error;
        const char* message;
    };
    const Case cases[] = {
        {"Get", "org.orvel.Voice1", "state", "org.freedesktop.DBus.Error.UnknownProperty",
         "Unknown property 'state'"},
        {"Set", "org.orvel.Voice1", "DictationEnabled",
         "org.freedesktop.DBus.Error.UnknownProperty", "Unknown property 'DictationEnabled'"},
        {"Get", "org.orvel.voice1", "State", "org.freedesktop.DBus.Error.UnknownInterface",
         "Unknown interface 'org.orvel.voice1'"},
    };
    for (const auto& c : cases) {
        auto r = client.call("org.freedesktop.DBus.Properties", c.member, [&](sd_bus_message* m) {
            sd_bus_message_append(m, "ss", c.iface, c.property);
            // Set has the signature "ssv", so it needs a variant after the two strings; Get must
            // not carry one.
            if (std::string_view(c.member) == "Set") sd_bus_message_append(m, "v", "b", 1);
        });
        EXPECT_FALSE(r.ok) << c.member << " " << c.property;
        EXPECT_EQ(r.error_name, c.error) << c.member << " " << c.property;
        EXPECT_EQ(r.error_message, c.message);
    }
    EXPECT_EQ(client.get("DictationEnabled"), "true");
    // The predicate never holds, so the pump runs its full 200 ms and gives a stray signal time to
    // arrive.
    client.pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(client.signals().empty()) << "a refused write announced something";

    auto unknown = client.method("toggleRecording");
    EXPECT_EQ(unknown.error_name, "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(unknown.error_message, "Unknown method 'toggleRecording'");
}

TEST_F(PanelBusTest, IntrospectionCarriesTheInterfaceElement) {
    start_service();
    BusClient client;
    auto r = client.call("org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_TRUE(r.ok) << r.error_message;
    const char* xml = nullptr;
    sd_bus_message_read(r.reply, "s", &xml);
    // The text belongs to the reply and has to be copied before the unref.
    const std::string doc = xml;
    sd_bus_message_unref(r.reply);

    // The element must occur in the served document character for character, so a difference in
    // indentation alone fails the search.
    const auto element = panel_bus::introspect_interface(1);
    EXPECT_NE(doc.find(element), std::string::npos);
    EXPECT_NE(doc.find("org.freedesktop.DBus.Properties"), std::string::npos);
    // One empty line (no blanks) inside the WatchModifiers comment.
    EXPECT_NE(element.find("[`Self::modifier_chords`].\n\n    The global key"), std::string::npos);
    EXPECT_NE(
        element.find("<method name=\"TodayStats\">\n     <arg type=\"u\" direction=\"out\"/>\n"
                     "     <arg type=\"u\" direction=\"out\"/>\n   </method>"),
        std::string::npos);
    EXPECT_LT(element.find("name=\"AccentColor\""), element.find("name=\"AppletConnected\""));
    EXPECT_LT(element.find("name=\"State\" type"), element.find("name=\"WordCount\""));
    // An exact line count: adding a method, a property or a line of documentation to the interface
    // means changing this number too.
    EXPECT_EQ(std::count(element.begin(), element.end(), '\n'), 196);
    EXPECT_NE(element.find("access=\"read\"/>\n </interface>\n"), std::string::npos);
}

// The level is set before the state on purpose: the announcements follow the order of the fields,
// not the order of assignment. Two changed fields give three signals, because State brings a
// StateChanged of its own.
TEST_F(PanelBusTest, StateAndLevelAnnouncedInFieldOrder) {
    start_service();
    BusClient client;
    PanelUpdate u;
    u.level = 0.5;
    u.state = "Recording";
    // Level is announced last, so once it has arrived the two signals before it are already in the
    // list.
    publish_and_wait(client, u, "Level");
    ASSERT_EQ(client.signals().size(), 3u);
    EXPECT_EQ(client.signals()[0].member, "PropertiesChanged");
    EXPECT_EQ(client.signals()[0].name, "State");
    EXPECT_EQ(client.signals()[0].value, "Recording");
    EXPECT_EQ(client.signals()[1].member, "StateChanged");
    // For StateChanged the recorded name is the signal's argument, the new state; for
    // PropertiesChanged it is the property.
    EXPECT_EQ(client.signals()[1].name, "Recording");
    EXPECT_EQ(client.signals()[2].name, "Level");
    // A reader after the signal sees the values it announced.
    EXPECT_EQ(client.get("State"), "Recording");
}

TEST_F(PanelBusTest, UnchangedValuesAndModesAloneAnnounceNothing) {
    start_service();
    BusClient client;
    PanelUpdate same;
    // Both values equal what a service started with the defaults already holds, so there is no
    // difference to announce.
    same.state = "Hidden";
    same.attempt = 1;
    panel->publish(same);
    PanelUpdate modes;
    modes.modes = std::vector<panel_bus::ModeEntry>{{"default", "Plain", "#123456"}};
    panel->publish(modes);
    panel->publish(PanelUpdate{});
    // The bus keeps the order of one sender's messages. Anything the three publishes above had
    // announced would arrive before this marker, so a count of one proves their silence without a
    // fixed wait.
    PanelUpdate marker;
    marker.status_message = "marker";
    publish_and_wait(client, marker, "StatusMessage");
    ASSERT_EQ(client.signals().size(), 1u);
    EXPECT_EQ(client.signals()[0].value, "marker");

    // The modes were stored all the same.
    auto r = client.method("ListModes");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(value_text(r.reply), "[(default,Plain,#123456)]");
    sd_bus_message_unref(r.reply);
}

// The owner's unique name of the panel service's name, asked of the bus.
std::string name_owner() {
    // A connection of its own, so the answer comes from the bus and not from the service. Every
    // failure, a name without an owner included, gives an empty string.
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) return {};
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string owner;
    if (sd_bus_call_method(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                           "org.orvel.Voice1") >= 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(reply, "s", &name) >= 0 && name) owner = name;
    }
    // Reply and error may both be unset here; the two calls accept that, so success and failure
    // share one cleanup.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(raw);
    return owner;
}

// Another process holding the name does not keep the service away for good:
// it waits in the bus's queue and takes the name once that process leaves.
TEST_F(PanelBusTest, NameHeldWithoutReplacementIsWaitedFor) {
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_user(&raw), 0);
    // Without the allow-replacement flag the bus refuses to hand the name over while this
    // connection lives.
    ASSERT_GE(sd_bus_request_name(raw, "org.orvel.Voice1", 0), 0);
    const char* first = nullptr;
    sd_bus_get_unique_name(raw, &first);
    // Copied because the connection that owns the string is closed before the last comparison.
    const std::string holder = first;
    // Lines logged by earlier tests would spoil the exact counts below.
    test::CapturedLog::instance().clear();
    start_service();
    EXPECT_EQ(name_owner(), holder);
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "panel_bus: the name org.orvel.Voice1 is owned by another process"),
              1u);
    // Closing the connection makes the bus release the name and pass it to the next in the queue.
    sd_bus_flush_close_unref(raw);
    // An empty answer also differs from the holder, so it is excluded explicitly: it means no
    // owner or a failed lookup, not a takeover.
    ASSERT_TRUE(test::wait_until([&] { return !name_owner().empty() && name_owner() != holder; },
                                 10s, 20ms));
    BusClient client;
    EXPECT_EQ(client.get("State"), "Hidden");
    // Polled separately, since the bus changes the owner before the service hears of it and logs
    // it.
    ASSERT_TRUE(test::wait_until(
        [] {
            return test::CapturedLog::instance().count_starting_with(
                       "panel_bus: owns the name org.orvel.Voice1 again") == 1u;
        },
        10s, 20ms));
}

// Any process of the session may ask for the name with replacement: the
// service never allows it, so the applets never end up talking to another
// process, and the name stays when that process leaves.
TEST_F(PanelBusTest, NoOtherProcessCanTakeTheName) {
    start_service();
    const std::string ours = name_owner();
    ASSERT_FALSE(ours.empty());
    // Refused outright, or queued behind the service: never the owner.
    const std::pair<std::uint64_t, int> asks[] = {
        {SD_BUS_NAME_ALLOW_REPLACEMENT | SD_BUS_NAME_REPLACE_EXISTING, -EEXIST},
        {SD_BUS_NAME_ALLOW_REPLACEMENT | SD_BUS_NAME_REPLACE_EXISTING | SD_BUS_NAME_QUEUE, 0},
    };
    for (const auto& [flags, expected] : asks) {
        sd_bus* raw = nullptr;
        ASSERT_GE(sd_bus_open_user(&raw), 0);
        EXPECT_EQ(sd_bus_request_name(raw, "org.orvel.Voice1", flags), expected) << flags;
        EXPECT_EQ(name_owner(), ours);
        sd_bus_flush_close_unref(raw);
        // Asked again after the close, because the queued request vanishes with its connection and
        // must leave the owner untouched.
        EXPECT_EQ(name_owner(), ours);
    }
    BusClient client;
    EXPECT_EQ(client.get("State"), "Hidden");
}

// The counterpart of the queued case: this holder allows replacement, so the service gets the name
// at once.
TEST_F(PanelBusTest, NameHeldWithReplacementIsTakenOver) {
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_user(&raw), 0);
    ASSERT_GE(sd_bus_request_name(raw, "org.orvel.Voice1", SD_BUS_NAME_ALLOW_REPLACEMENT), 0);
    const char* first = nullptr;
    sd_bus_get_unique_name(raw, &first);
    start_service();
    BusClient client;
    // The object answers under the name, so the name moved to this process.
    EXPECT_EQ(client.get("State"), "Hidden");
    // Closed only after the read, so the name moved by replacement and not because the holder had
    // left.
    sd_bus_flush_close_unref(raw);
}

TEST(PanelBusStart, WithoutASessionBusFailsAndPublishingIsHarmless) {
    IsolatedEnv env;  // clears the bus address; its runtime dir has no bus socket
    auto started = panel_bus::start({}, [](panel_bus::PanelCommand) {});
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().message().empty());
    // A failed start must leave no half-started service behind that would count as serving.
    EXPECT_FALSE(panel_bus::serving());
    // A state that was given no service drops what is published for it.
    app_state::AppState bare;
    PanelUpdate u;
    u.state = "Recording";
    panel_bus::publish(bare, u);
}

}  // namespace
}  // namespace orvel::test
