// The plug-in's popup menu against the real panel service: the items per
// state, the method each item calls (the service's command log), the click
// that stops a recording, the menu that opens by itself for an answer, and
// "Open Orvel" starting the absent main program by D-Bus activation.
#include <gtest/gtest.h>

#include "peers/test_env.hpp"
#include "xfce_world.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Items = std::vector<std::string>;

// Each mode is an array of id, name and colour. The menu shows the name, while SetActiveMode
// carries the id.
const json kThreeModes =
    json::array({json::array({"default", "Plain", ""}), json::array({"email", "Email", "#5b8def"}),
                 json::array({"notes", "Notes", "oklch(70% 0.1 250)"})});

// Sets every property the menu tests vary, except the mode list, so publishing it also undoes what
// an earlier step set. After a step with CanRetranscribe true, for example, the next menu_idle
// without it sends false again and "Transcribe again" leaves the menu.
json menu_idle(json extra = json::object()) {
    json j = {{"State", "Dormant"},         {"ModeId", "default"},      {"ModeName", "Plain"},
              {"SessionKind", "dictation"}, {"DictationEnabled", true}, {"CanRetranscribe", false},
              {"CommandName", ""},          {"CommandTargetApp", ""},   {"CommandInstruction", ""},
              {"CommandStage", ""},         {"CommandResultText", ""}};
    // Keys in extra replace the defaults above, and new ones such as Modes are simply added.
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j;
}

class XfceMenu : public XfceWorld {
protected:
    // A service with three modes and the plug-in attached to it.
    void start(json initial) {
        // The service must be up before the plug-in, so that the plug-in attaches at startup. A
        // ListModes call on the bus shows that the attach has got that far. The assertion leaves
        // only this function, which is why callers wrap start in ASSERT_NO_FATAL_FAILURE.
        service.emplace(env, std::move(initial));
        plugin.emplace(env);
        ASSERT_TRUE(monitor->wait_count("ListModes", 1));
    }
    // Publishes, then opens the menu until it shows `want` (the update's
    // properties arrive one by one); the last menu otherwise.
    Items open_after(const json& update, const Items& want) {
        service->publish(update);
        Items items;
        // The result of the wait is dropped on purpose: on a timeout the caller's EXPECT_EQ
        // compares the last menu with the wanted one and prints both. Each round clicks again,
        // because a menu already built is no proof of what the next one would show.
        wait_until(
            [&] {
                items = click();
                return items == want;
            },
            20s, 50ms);
        return items;
    }
    // Opens a menu and reads it back from a fresh dump. menu_items takes the last menu in the
    // dump, which is the one this click built.
    Items click() {
        EXPECT_EQ(plugin->ask("click"), "clicked");
        return plugin->menu_items(plugin->dump());
    }
    // Activates an item by its visible text, without the brackets or radio marks that menu_items
    // adds, so "(o) Plain" is chosen as "Plain". A menu must have been opened before, by click or
    // open_after.
    void choose(const std::string& item, const std::string& command) {
        EXPECT_EQ(plugin->ask("activate " + item), "activated") << item;
        EXPECT_TRUE(service->wait_command(command)) << item << " should send " << command;
    }
    // Members are destroyed in reverse order: the plug-in ends first, then the service, and after
    // both the monitor, bus and display of the base class.
    std::optional<ServiceHost> service;
    std::optional<PluginHarness> plugin;
};

TEST_F(XfceMenu, IdleWithThreeModes) {
    ASSERT_NO_FATAL_FAILURE(start(menu_idle({{"Modes", kThreeModes}})));
    const Items idle_items = {"[Ready]",
                              "[Plain]",
                              "---",
                              "Start recording",
                              "---",
                              "[Modes]",
                              "(o) Plain",
                              "( ) Email",
                              "( ) Notes",
                              "---",
                              "Turn dictation off",
                              "Copy last transcription",
                              "Open Orvel",
                              "Quit Orvel"};
    // The list arrives with the attach; wait until a menu shows it.
    Items items;
    // Waits on the number of items alone: 14 with the mode section, 9 without it. The full
    // comparison follows outside the loop, so a wrong text fails at once with both lists printed
    // instead of running into the timeout.
    ASSERT_TRUE(wait_until(
        [&] {
            items = click();
            return items.size() == idle_items.size();
        },
        20s, 50ms));
    EXPECT_EQ(items, idle_items);
    auto d = plugin->dump();
    // menu_items writes radio and plain check items alike, so the radio flag has to be read from
    // the raw dump.
    for (const auto& it : d.menus.back()["items"]) {
        if (it["t"] == "check") {
            EXPECT_TRUE(it["radio"].get<bool>());
        }
    }

    choose("Email", "SetActiveMode(email)");
    // Every choice below is preceded by a click, so each item is activated in a newly built menu.
    click();
    choose("Plain", "SetActiveMode(default)");  // the active one is sent again
    click();
    choose("Start recording", "ToggleRecording");
    click();
    choose("Turn dictation off", "ToggleDictation");
    click();
    choose("Copy last transcription", "CopyLastTranscription");
    click();
    choose("Open Orvel", "OpenMainWindow");
    click();
    choose("Quit Orvel", "Quit");
    // Marking the active mode while building sent nothing.
    for (const auto& c : service->commands())
        EXPECT_NE(c, "SetActiveMode()") << "a mode item fired while the menu was built";
    const auto sent = service->commands();
    // Exactly one send, from choosing Plain above. Had building a menu fired the item it marks
    // active, the many menus opened in this test would have pushed the count higher.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SetActiveMode(default)"), 1);
}

TEST_F(XfceMenu, ModeChangeFetchesTheListAgain) {
    ASSERT_NO_FATAL_FAILURE(start(menu_idle({{"Modes", kThreeModes}})));
    // The new list drops Email and Notes, adds Code and makes it active in a single update.
    service->publish({{"Modes", json::array({json::array({"default", "Plain", ""}),
                                             json::array({"code", "Code", ""})})},
                      {"ModeId", "code"},
                      {"ModeName", "Code"}});
    // The count runs from the start of the monitor: the first ListModes belongs to the attach, the
    // second to this change.
    ASSERT_TRUE(monitor->wait_count("ListModes", 2));
    plugin->wait_chip(label_is("Code"));
    Items items;
    // The chip's label follows ModeName, but the menu's list comes from the reply to ListModes, so
    // the menu can still lag behind a chip that already says Code.
    ASSERT_TRUE(wait_until(
        [&] {
            items = click();
            return std::find(items.begin(), items.end(), "(o) Code") != items.end();
        },
        20s, 50ms));
    // Counts the mode items whether active or not. Two means the old list was replaced; a merge
    // with the old one would give four.
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const std::string& i) {
                                return i.starts_with("( ) ") || i.starts_with("(o) ");
                            }),
              2);
}

// Walks one plug-in through the states in turn. Each block publishes a full idle set with a few
// changes, compares the entire menu, and then activates the item special to that state in the menu
// open_after left behind.
TEST_F(XfceMenu, StatesAndTheirActions) {
    ASSERT_NO_FATAL_FAILURE(
        start(menu_idle());  // no modes: no Modes section
        EXPECT_EQ(click(), (Items{"[Ready]", "[Plain]", "---", "Start recording", "---",
                                  "Turn dictation off", "Copy last transcription", "Open Orvel",
                                  "Quit Orvel"})));

    {
        const Items want{"[Ready]",
                         "[Plain]",
                         "---",
                         "Start recording",
                         "---",
                         "Turn dictation off",
                         "Copy last transcription",
                         "Transcribe again",
                         "Open Orvel",
                         "Quit Orvel"};
        EXPECT_EQ(open_after(menu_idle({{"CanRetranscribe", true}}), want), want);
    }
    choose("Transcribe again", "RetranscribeLast");

    {
        // With dictation off there is no "Start recording", and the toggle item changes its text
        // while still sending the same ToggleDictation.
        const Items want{"[Dictation off]",         "[Plain]",    "---",       "Turn dictation on",
                         "Copy last transcription", "Open Orvel", "Quit Orvel"};
        EXPECT_EQ(open_after(menu_idle({{"DictationEnabled", false}}), want), want);
    }
    choose("Turn dictation on", "ToggleDictation");

    {
        // While work is running the menu offers Cancel, and both "Copy last transcription" and
        // "Quit Orvel" are left out.
        const Items want{"[Transcribing…]",    "[Plain]",   "---", "Cancel", "---",
                         "Turn dictation off", "Open Orvel"};
        EXPECT_EQ(open_after(menu_idle({{"State", "Processing"}}), want), want);
    }
    choose("Cancel", "Cancel");

    {
        // CanRetranscribe is true here, so the menu holds the error's own retry item as well as
        // the general "Transcribe again".
        const Items want{"[Could not transcribe]",
                         "[Plain]",
                         "---",
                         "Retry transcription",
                         "---",
                         "Start recording",
                         "---",
                         "Turn dictation off",
                         "Copy last transcription",
                         "Transcribe again",
                         "Open Orvel",
                         "Quit Orvel"};
        EXPECT_EQ(open_after(menu_idle({{"State", "Error"}, {"CanRetranscribe", true}}), want),
                  want);
    }
    choose("Retry transcription", "RetranscribeLast");

    {
        // CanRetranscribe is back to its false default here, so "Transcribe again" must be gone.
        const Items want{"[Needs attention]",
                         "[Plain]",
                         "---",
                         "Fix in Orvel",
                         "---",
                         "Start recording",
                         "---",
                         "Turn dictation off",
                         "Copy last transcription",
                         "Open Orvel",
                         "Quit Orvel"};
        EXPECT_EQ(open_after(menu_idle({{"State", "NeedsFix"}}), want), want);
    }
    choose("Fix in Orvel", "OpenHealthFix");

    {
        const Items want{"[Copied — paste]",
                         "[Plain]",
                         "---",
                         "Paste now",
                         "Dismiss",
                         "---",
                         "Start recording",
                         "---",
                         "Turn dictation off",
                         "Copy last transcription",
                         "Open Orvel",
                         "Quit Orvel"};
        EXPECT_EQ(open_after(menu_idle({{"State", "ClipboardFallback"}}), want), want);
    }
    choose("Paste now", "RetryPendingInjection");
    click();
    // The Processing step already sent Cancel, so wait_command would succeed at once on that old
    // entry. Counting before and after shows that Dismiss sent one of its own.
    const auto before = service->commands();
    const auto cancels = std::count(before.begin(), before.end(), "Cancel");
    EXPECT_EQ(plugin->ask("activate Dismiss"), "activated");
    EXPECT_TRUE(wait_until(
        [&] {
            auto all = service->commands();
            return std::count(all.begin(), all.end(), "Cancel") == cancels + 1;
        },
        20s));

    // At 103 characters this is more than twice the 44-character width checked below, so the label
    // has to wrap. The menu must still carry the whole text, uncut and in quotes.
    const std::string instruction =
        "Write a short and friendly reply that thanks the team for "
        "the quick fix and asks about the release date";
    {
        // The running text appears twice: once as the heading, and once as the progress row, which
        // reads the same while CommandStage is empty.
        const Items want{
            "[Running command…]", "[Plain]", "---", "[✦ Reply]",          "[“" + instruction + "”]",
            "[Running command…]", "Cancel",  "---", "Turn dictation off", "Open Orvel"};
        EXPECT_EQ(open_after(menu_idle({{"State", "CommandProgress"},
                                        {"CommandName", "Reply"},
                                        {"CommandInstruction", instruction},
                                        {"CommandStage", ""}}),
                             want),
                  want);
    }
    auto d = plugin->dump();
    // Separators count as items: 0 is the heading, 1 the mode, 2 the separator, 3 the command's
    // name and 4 the instruction.
    const auto& wrapped = d.menus.back()["items"][4];
    EXPECT_TRUE(wrapped["wrap"].get<bool>());
    EXPECT_EQ(wrapped["max_chars"], 44);
    EXPECT_EQ(wrapped["xalign"], 0.0);
}

TEST_F(XfceMenu, ClickWhileRecordingStopsIt) {
    ASSERT_NO_FATAL_FAILURE(start(menu_idle({{"State", "Recording"}})));
    // The click means "stop" only once the plug-in knows about the recording, so the tooltip is
    // awaited first. Clicking earlier could open a menu instead.
    plugin->wait_chip([](const json& c) { return c["tooltip"] == "Orvel — Recording"; });
    EXPECT_EQ(plugin->ask("click"), "clicked");
    EXPECT_TRUE(service->wait_command("StopRecording"));
    EXPECT_TRUE(plugin->dump().menus.empty()) << "no menu while recording";
    // Going through idle makes the chip leave the first recording, so the stop button awaited next
    // belongs to the Listening state.
    service->publish(menu_idle());
    plugin->wait_chip(label_is("Plain"));
    service->publish(menu_idle({{"State", "Listening"}}));
    plugin->wait_chip([](const json& c) { return c["shown"]["stop"].get<bool>(); });
    EXPECT_EQ(plugin->ask("click"), "clicked");
    EXPECT_TRUE(wait_until(
        [&] {
            // The log still holds the StopRecording of the first click, so only a total of two
            // proves the second one.
            auto all = service->commands();
            return std::count(all.begin(), all.end(), "StopRecording") == 2;
        },
        20s))
        << testing::PrintToString(service->commands()) << " "
        << testing::PrintToString(monitor->members());
    EXPECT_TRUE(plugin->dump().menus.empty());
}

TEST_F(XfceMenu, AnswerReadyOpensTheMenuByItself) {
    // An answer already waiting when the plug-in comes online opens nothing.
    ASSERT_NO_FATAL_FAILURE(
        start(menu_idle({{"State", "CommandReview"}, {"SessionKind", "command"}})));
    plugin->wait_chip(label_is("✦ Answer ready · Review"));
    EXPECT_TRUE(plugin->dump().menus.empty());

    // Leaves the review state first, so that the next update is a change into CommandReview seen
    // while online, which is what opens the menu.
    service->publish(menu_idle());
    plugin->wait_chip(label_is("Plain"));
    service->publish(menu_idle({{"State", "CommandReview"},
                                {"SessionKind", "command"},
                                {"CommandName", ""},
                                {"CommandTargetApp", "Mail"},
                                {"CommandResultText", "Thanks, see you Friday."},
                                {"CanRetranscribe", true}}));
    PluginHarness::Dump d;
    ASSERT_TRUE(wait_until(
        [&] {
            // Only dumps, never clicks, so any menu found here opened by itself. The dump is kept,
            // and the checks below look at that same menu.
            d = plugin->dump();
            return !d.menus.empty();
        },
        20s, 20ms));
    EXPECT_TRUE(d.menus.back()["mapped"].get<bool>()) << "the menu is on screen";
    // With CommandName empty the title falls back to "Command", and the target app appears in both
    // the title and the insert item. "Transcribe again" stays out although CanRetranscribe is
    // true.
    EXPECT_EQ(plugin->menu_items(d),
              (Items{"[Answer ready · Review]", "[Plain]", "---", "[✦ Command  →  Mail]",
                     "[Thanks, see you Friday.]", "Insert into Mail", "Copy answer", "Dismiss",
                     "[Hold shortcut to refine with your voice]", "---", "Turn dictation off",
                     "Copy last transcription", "Open Orvel", "Quit Orvel"}));
    choose("Insert into Mail", "AcceptCommandReview");
    click();
    choose("Copy answer", "CopyCommandReview");
    click();
    choose("Dismiss", "DismissCommandReview");
    // GTK's own note on a menu opened without a click is the only line.
    for (const auto& line : plugin->log())
        EXPECT_EQ(line, "Gtk warning no trigger event for menu popup");
}

TEST_F(XfceMenu, OpenOrvelStartsTheAbsentProgramByActivation) {
    const auto log = env.root() / "activated-commands.txt";
    // The session bus looks up activatable names in dbus-1/services under the data home. Exec
    // starts the same service host the other tests run, but with --log, since no ServiceHost
    // object reads its output here.
    write_file(env.data_home() / "dbus-1/services/org.orvel.Voice1.service",
               "[D-BUS Service]\nName=org.orvel.Voice1\nExec=" + service_host_program().string() +
                   " --log " + log.string() + "\n");
    plugin.emplace(env);
    plugin->wait_chip(label_is("Orvel offline"));
    EXPECT_EQ(click(), (Items{"[Orvel offline]", "---", "Open Orvel"}));
    // The offline plug-in and its menu must not have started the service merely by looking for it;
    // only the user's choice below may do so.
    EXPECT_FALSE(bus->name_has_owner("org.orvel.Voice1"));
    EXPECT_EQ(plugin->ask("activate Open Orvel"), "activated");
    ASSERT_TRUE(wait_until(
        [&] { return read_file(log).find("command OpenMainWindow") != std::string::npos; }, 30s))
        << "the call did not start the service and reach it";
    // The same instance goes online by itself.
    plugin->wait_chip(label_is("Plain"));
    ASSERT_TRUE(monitor->wait_count("ListModes", 1));
    // OpenMainWindow comes first because that call itself started the service. The usual attach
    // sequence follows once the name is on the bus, and the exact list also rules out a second
    // attach.
    EXPECT_EQ(monitor->members(),
              (std::vector<std::string>{"OpenMainWindow", "Attach", "MenuReady", "ListModes"}));
}

}  // namespace
}  // namespace orvel::test
