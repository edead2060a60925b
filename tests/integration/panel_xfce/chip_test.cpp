// The plug-in's chip against the real panel service: attaching when the name
// is owned, the chip's texts, widgets and colours per published state, sizes,
// and the service going away and coming back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "xfce_world.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What a fresh idle state publishes, so each case starts from the same values.
json chip_idle(json extra = json::object()) {
    // The base holds a full set of chip properties, so publishing it with a case's overrides also
    // resets whatever an earlier case had set, such as its StatusMessage or Attempt.
    json j = {{"State", "Dormant"},
              {"ModeId", "default"},
              {"ModeName", "Plain"},
              {"SessionKind", "dictation"},
              {"SensitiveApp", false},
              {"StatusMessage", ""},
              {"ErrorMessage", ""},
              {"CommandName", ""},
              {"CommandStage", ""},
              {"ElapsedSecs", 0},
              {"Attempt", 1},
              {"ExpectedSecs", 120},
              {"WordCount", 0},
              {"Copied", false},
              {"DictationEnabled", true},
              {"Level", 0.0}};
    // Keys in extra replace the base value, and keys the base lacks are added:
    // SizesFollowThePillScale passes PillScale this way.
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j;
}

// Collects the parts the chip reports as visible, in the fixed order of the list below and not in
// layout order. Expected Parts must be written in that order, because the vectors are compared
// element by element.
std::vector<std::string> shown(const json& chip) {
    std::vector<std::string> out;
    for (const char* part : {"dash", "icon", "bars", "label", "stop"})
        if (chip["shown"][part].get<bool>()) out.push_back(part);
    return out;
}

using Parts = std::vector<std::string>;

// A mode name to wait for, unique per scale.
std::string fmt_scale(double scale) {
    // The same function makes both the published name and the awaited label, so the way fmt prints
    // a double cannot make them differ. A scale of 1.25 gives "scale 1.25".
    return fmt::format("scale {}", scale);
}

TEST_F(XfceWorld, AttachesWhenTheNameIsOwnedAndShowsTheIdleChip) {
    // The service is constructed first so that its name is already owned when the plug-in starts.
    // Destruction runs in reverse, so the plug-in goes while the service is still there.
    ServiceHost service(env, chip_idle({{"ModeName", "Email"}}));
    PluginHarness plugin(env);
    auto d = plugin.wait_chip(label_is("Email"));
    EXPECT_EQ(shown(d.chip), (Parts{"dash", "label"}));
    EXPECT_EQ(d.chip["tooltip"], "Orvel — Ready");
    EXPECT_EQ(d.chip["opacity"], 1.0);
    EXPECT_TRUE(d.chip["button_child_of_plugin"].get<bool>());
    // ListModes is the last of the three expected calls, so once it has been seen the exact list
    // below can be compared without racing the plug-in.
    ASSERT_TRUE(monitor->wait_count("ListModes", 1));
    EXPECT_EQ(monitor->members(), (std::vector<std::string>{"Attach", "MenuReady", "ListModes"}));
    // The properties came from the proxy's one GetAll, not from reads of their own.
    EXPECT_EQ(monitor->calls("GetAll").size(), 1u);
    EXPECT_TRUE(monitor->calls("Get").empty());
    EXPECT_TRUE(service.wait_command("AppletPresence(true)"));
    // gtest evaluates the streamed front() only when the check fails, that is when the log has an
    // entry, so it is not called on an empty log.
    EXPECT_TRUE(plugin.log().empty()) << plugin.log().front();
}

TEST_F(XfceWorld, ServiceAbsentThenComingGoingAndComingBack) {
    PluginHarness plugin(env);
    auto d = plugin.wait_chip(label_is("Orvel offline"));
    EXPECT_EQ(shown(d.chip), (Parts{"icon", "label"}));
    EXPECT_EQ(d.chip["icon"], "orvel-voice");
    EXPECT_EQ(d.chip["tooltip"], "Orvel — Orvel offline");
    EXPECT_TRUE(monitor->members().empty()) << "the plug-in's presence never starts the service";

    // Optional, so that the service can start after the plug-in and be replaced later while the
    // same plug-in keeps running.
    std::optional<ServiceHost> service;
    service.emplace(env, chip_idle({{"State", "Recording"}, {"ModeName", "Plain"}}));
    d = plugin.wait_chip([](const json& c) {
        // The label carries a running timer, so any second from 0:00 to 0:09 is accepted. An exact
        // text would depend on how soon the chip is read.
        return std::regex_match(c["label"].get<std::string>(), std::regex("Plain 0:0\\d"));
    });
    EXPECT_EQ(shown(d.chip), (Parts{"bars", "label", "stop"}));
    ASSERT_TRUE(monitor->wait_count("ListModes", 1));
    EXPECT_EQ(monitor->members(), (std::vector<std::string>{"Attach", "MenuReady", "ListModes"}));

    service->stop();  // the main program exits during a recording
    d = plugin.wait_chip(label_is("Orvel offline"));
    EXPECT_EQ(shown(d.chip), (Parts{"icon", "label"}));
    EXPECT_EQ(d.chip["tooltip"], "Orvel — Orvel offline");

    // emplace destroys the stopped host before it builds the new one. The new mode name tells the
    // fresh attachment from the chip of the first one, which said "Plain".
    service.emplace(env, chip_idle({{"ModeName", "Notes"}}));
    plugin.wait_chip(label_is("Notes"));
    // The monitor's record is cumulative, so the second attachment shows as a count of 2 and the
    // list below holds both rounds of three calls.
    ASSERT_TRUE(monitor->wait_count("ListModes", 2));
    EXPECT_EQ(monitor->members(), (std::vector<std::string>{"Attach", "MenuReady", "ListModes",
                                                            "Attach", "MenuReady", "ListModes"}));
    // The service left by itself and the plug-in was not removed, so no Detach is expected across
    // the whole sequence.
    EXPECT_TRUE(monitor->calls("Detach").empty());
}

// One row of the ChipPerState table: the properties that differ from the idle state, and what the
// chip must then show.
struct ChipCase {
    const char* name;
    // A single property still needs two pairs of braces: the JSON library turns a list of name and
    // value pairs into an object, while one flat pair of strings would become an array.
    json update;
    // It must match the whole label, and literal parentheses need escaping, as in "Trying again…
    // \\(2\\)".
    std::string label;  // a regular expression
    Parts parts;
    // Empty skips both the icon name and the icon colour checks.
    std::string icon;       // when the status icon is shown
    // Written with spaces, as "208, 153, 69"; the loop strips them before searching the CSS. An
    // empty value is still checked, against the default colour.
    std::string label_rgb;  // "" for the default colour
    // Without the "Orvel — " prefix, which the loop adds.
    std::string tooltip;
};

TEST_F(XfceWorld, ChipPerState) {
    // The estimate rows come in pairs on either side of the change to "Still working…": 7 and 8
    // seconds for an estimate of 10, 14 and 15 for 31, 59 and 60 for none. Other rows pin down the
    // text rules: padded status and stage texts are trimmed, a blank command name falls back to
    // "Command", and one second of processing shows no count while two seconds do.
    const std::vector<ChipCase> cases = {
        {"recording",
         {{"State", "Recording"}},
         "Plain 0:0\\d",
         {"bars", "label", "stop"},
         "",
         "",
         "Recording"},
        {"listening, sensitive app",
         {{"State", "Listening"}, {"SensitiveApp", true}},
         "🔒 Plain 0:0\\d",
         {"bars", "label", "stop"},
         "",
         "",
         "Recording"},
        {"recording with a status",
         {{"State", "Recording"}, {"StatusMessage", "  No sound from the microphone "}},
         "No sound from the microphone 0:0\\d",
         {"bars", "label", "stop"},
         "",
         "",
         "Recording"},
        {"voice command recording",
         {{"State", "Recording"}, {"SessionKind", "command"}, {"CommandName", "  "}},
         "✦ Command 0:0\\d",
         {"bars", "label", "stop"},
         "",
         "167, 139, 250",
         "Recording"},
        {"voice edit recording",
         {{"State", "Recording"}, {"SessionKind", "voice_edit"}},
         "Edit 0:0\\d",
         {"bars", "label", "stop"},
         "",
         "",
         "Recording"},
        {"processing, 1 s",
         {{"State", "Processing"}, {"ElapsedSecs", 1}},
         "Transcribing…",
         {"bars", "label"},
         "",
         "",
         "Transcribing…"},
        {"processing, 4 s",
         {{"State", "Processing"}, {"ElapsedSecs", 4}},
         "Transcribing… 4s",
         {"bars", "label"},
         "",
         "",
         "Transcribing…"},
        {"no estimate, 59 s",
         {{"State", "Processing"}, {"ExpectedSecs", 0}, {"ElapsedSecs", 59}},
         "Transcribing… 59s",
         {"bars", "label"},
         "",
         "",
         "Transcribing…"},
        {"no estimate, 60 s",
         {{"State", "Processing"}, {"ExpectedSecs", 0}, {"ElapsedSecs", 60}},
         "Still working… 60s",
         {"bars", "label"},
         "",
         "208, 153, 69",
         "Transcribing…"},
        {"estimate 10, 7 s",
         {{"State", "Processing"}, {"ExpectedSecs", 10}, {"ElapsedSecs", 7}},
         "Transcribing… 7s",
         {"bars", "label"},
         "",
         "",
         "Transcribing…"},
        {"estimate 10, 8 s",
         {{"State", "Processing"}, {"ExpectedSecs", 10}, {"ElapsedSecs", 8}},
         "Still working… 8s",
         {"bars", "label"},
         "",
         "208, 153, 69",
         "Transcribing…"},
        {"estimate 31, 14 s",
         {{"State", "Processing"}, {"ExpectedSecs", 31}, {"ElapsedSecs", 14}},
         "Transcribing… 14s",
         {"bars", "label"},
         "",
         "",
         "Transcribing…"},
        {"estimate 31, 15 s",
         {{"State", "Processing"}, {"ExpectedSecs", 31}, {"ElapsedSecs", 15}},
         "Still working… 15s",
         {"bars", "label"},
         "",
         "208, 153, 69",
         "Transcribing…"},
        {"retry named by the status",
         {{"State", "Processing"},
          {"StatusMessage", "Retry 3 of 3 after a network error"},
          {"ElapsedSecs", 6}},
         "Trying again… \\(3\\) 6s",
         {"bars", "label"},
         "",
         "224, 97, 92",
         "Transcribing…"},
        {"retry status without a number",
         {{"State", "Processing"}, {"StatusMessage", "Retry x"}, {"ElapsedSecs", 2}},
         "Transcribing… 2s",
         {"bars", "label"},
         "",
         "",
         "Transcribing…"},
        {"second attempt",
         {{"State", "Processing"}, {"Attempt", 2}},
         "Trying again… \\(2\\)",
         {"bars", "label"},
         "",
         "224, 97, 92",
         "Transcribing…"},
        {"voice edit processing",
         {{"State", "Processing"}, {"SessionKind", "voice_edit"}},
         "Editing…",
         {"bars", "label"},
         "",
         "",
         "Transcribing…"},
        {"command thinking",
         {{"State", "Processing"}, {"SessionKind", "command"}},
         "✦ Thinking…",
         {"bars", "label"},
         "",
         "167, 139, 250",
         "Transcribing…"},
        {"cancelling",
         {{"State", "Cancelling"}},
         "Cancelling…",
         {"bars", "label"},
         "",
         "",
         "Cancelling…"},
        {"command progress",
         {{"State", "CommandProgress"}, {"CommandStage", "  Searching  "}},
         "✦ Searching",
         {"bars", "label"},
         "",
         "167, 139, 250",
         "Running command…"},
        {"command progress without a stage",
         {{"State", "CommandProgress"}},
         "✦ Running command…",
         {"bars", "label"},
         "",
         "167, 139, 250",
         "Running command…"},
        {"success, copied, one word",
         {{"State", "Success"}, {"Copied", true}, {"WordCount", 1}},
         "Copied 1 word",
         {"icon", "label"},
         "emblem-ok-symbolic",
         "",
         "Copied"},
        {"success, inserted",
         {{"State", "Success"}, {"WordCount", 12}},
         "Inserted 12 words",
         {"icon", "label"},
         "emblem-ok-symbolic",
         "",
         "Inserted"},
        {"success, no count",
         {{"State", "Success"}},
         "Inserted",
         {"icon", "label"},
         "emblem-ok-symbolic",
         "",
         "Inserted"},
        {"clipboard fallback",
         {{"State", "ClipboardFallback"}, {"WordCount", 3}},
         "Copied — paste",
         {"icon", "label"},
         "emblem-ok-symbolic",
         "",
         "Copied — paste"},
        {"error without messages",
         {{"State", "Error"}},
         "Error",
         {"icon", "label"},
         "dialog-warning-symbolic",
         "",
         "Could not transcribe"},
        {"error with a status only",
         {{"State", "Error"}, {"StatusMessage", "Mic busy"}},
         "Mic busy",
         {"icon", "label"},
         "dialog-warning-symbolic",
         "",
         "Could not transcribe"},
        {"needs fix",
         {{"State", "NeedsFix"}, {"ErrorMessage", "Add an API key"}},
         "Add an API key",
         {"icon", "label"},
         "dialog-warning-symbolic",
         "",
         "Needs attention"},
        {"starting",
         {{"State", "Starting"}},
         "Starting microphone",
         {"dash", "label"},
         "",
         "",
         "Starting microphone"},
        {"a state no one names",
         {{"State", "SensitiveAppPeek"}, {"ModeName", "Mail"}},
         "Mail",
         {"dash", "label"},
         "",
         "",
         "Ready"},
    };
    // One service and one plug-in serve all the rows, so each row also tests the change from the
    // state before it, and the order of the table matters to what is covered.
    ServiceHost service(env, chip_idle());
    PluginHarness plugin(env);
    plugin.wait_chip(label_is("Plain"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.publish(chip_idle(c.update));
        const std::regex want(c.label);
        auto d = plugin.wait_chip([&](const json& chip) {
            // Matching the whole label keeps a leftover chip from passing: "Inserted" must not
            // accept the previous row's "Inserted 12 words", whose tooltip is the same. The
            // tooltip is awaited too, so the checks below use a snapshot in which both have
            // changed.
            return std::regex_match(chip["label"].get<std::string>(), want) &&
                   chip["tooltip"] == "Orvel — " + c.tooltip;
        });
        EXPECT_EQ(shown(d.chip), c.parts);
        if (!c.icon.empty()) {
            EXPECT_EQ(d.chip["icon"], c.icon);
            // The colour follows the icon: green for the success emblem, red for the warning.
            EXPECT_NE(d.chip["icon_css"].get<std::string>().find(
                          c.icon == "emblem-ok-symbolic" ? "rgb(78,190,125)" : "rgb(224,97,92)"),
                      std::string::npos)
                << d.chip["icon_css"];
        }
        const std::string label_css = d.chip["label_css"];
        if (c.label_rgb.empty()) {
            EXPECT_NE(label_css.find("rgb(244,239,230)"), std::string::npos) << label_css;
        } else {
            std::string compact = c.label_rgb;
            // "167, 139, 250" becomes "167,139,250", the spacing used in the reported CSS, so a
            // plain substring search finds it.
            std::erase(compact, ' ');
            EXPECT_NE(label_css.find("rgb(" + compact + ")"), std::string::npos) << label_css;
        }
        EXPECT_EQ(d.chip["opacity"], 1.0);
    }
    // Checked once after the loop, so a message logged during any of the rows fails the test.
    EXPECT_TRUE(plugin.log().empty()) << testing::PrintToString(plugin.log());
}

TEST_F(XfceWorld, CommandSessionsGetTheVioletBorder) {
    ServiceHost service(env, chip_idle());
    PluginHarness plugin(env);
    auto d = plugin.wait_chip(label_is("Plain"));
    EXPECT_NE(d.chip["box_css"].get<std::string>().find("rgba(255,255,255,0.14)"),
              std::string::npos)
        << d.chip["box_css"];
    // Recording alone would not do: the violet belongs to the session kind, which is why both
    // properties are published.
    service.publish(chip_idle({{"State", "Recording"}, {"SessionKind", "command"}}));
    d = plugin.wait_chip(
        [](const json& c) { return c["label"].get<std::string>().starts_with("✦"); });
    EXPECT_NE(d.chip["box_css"].get<std::string>().find("rgba(167,139,250,0.38)"),
              std::string::npos)
        << d.chip["box_css"];
    // The chip's background is checked in the same snapshot as the violet border.
    EXPECT_NE(d.chip["box_css"].get<std::string>().find("rgba(23,21,15,0.88)"), std::string::npos);
}

TEST_F(XfceWorld, DictationTurnedOffDimsTheIdleChip) {
    ServiceHost service(env, chip_idle({{"DictationEnabled", false}}));
    PluginHarness plugin(env);
    // The label is "Plain" with dictation on or off, so only the tooltip can tell when the change
    // has arrived.
    auto d =
        plugin.wait_chip([](const json& c) { return c["tooltip"] == "Orvel — Dictation off"; });
    EXPECT_EQ(d.chip["label"], "Plain");
    EXPECT_EQ(shown(d.chip), (Parts{"dash", "label"}));
    // Stored in 8 bits, 0.55 becomes 140/255, about 0.549, so the tolerance is one step of 1/255.
    EXPECT_NEAR(d.chip["opacity"].get<double>(), 0.55, 1 / 255.0);  // GTK keeps 8 bits
    // Only the changed property is published, not a full idle state as in the tables.
    service.publish({{"DictationEnabled", true}});
    d = plugin.wait_chip([](const json& c) { return c["tooltip"] == "Orvel — Ready"; });
    EXPECT_EQ(d.chip["opacity"], 1.0);
}

TEST_F(XfceWorld, SizesFollowThePillScale) {
    struct Size {
        double scale;
        // Requested sizes in pixels: the dash, the bars widget while idle, and the side of the
        // square that the same widget asks for while processing.
        int dash_w, dash_h, wave_w, wave_h, ring;
    };
    // 0.6 gives the same sizes as 0.75, and 2.0 the same as 1.5, so these rows cover the limits at
    // both ends of the scale.
    const std::vector<Size> sizes = {{1.0, 18, 3, 38, 26, 16},  {0.6, 14, 2, 29, 19, 12},
                                     {2.0, 28, 5, 58, 38, 24},  {1.25, 23, 4, 48, 32, 20},
                                     {0.75, 14, 2, 29, 19, 12}, {1.5, 28, 5, 58, 38, 24}};
    ServiceHost service(env, chip_idle());
    PluginHarness plugin(env);
    plugin.wait_chip(label_is("Plain"));
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.scale);
        // The size does not appear in the label, so a mode name made from the scale is what shows
        // that this update has reached the chip.
        service.publish(chip_idle({{"PillScale", s.scale}, {"ModeName", fmt_scale(s.scale)}}));
        auto d = plugin.wait_chip(label_is(fmt_scale(s.scale)));
        EXPECT_EQ(d.chip["dash"]["request"], json::array({s.dash_w, s.dash_h}));
        // The idle chip hides the bars, yet their size request is already set and can be read.
        EXPECT_EQ(d.chip["bars"]["request"], json::array({s.wave_w, s.wave_h}));
        // Processing turns the bars widget's request into a square: at scale 1.0 it goes from 38
        // by 26 to 16 by 16.
        service.publish(chip_idle({{"State", "Processing"}, {"PillScale", s.scale}}));
        d = plugin.wait_chip(label_is("Transcribing…"));
        EXPECT_EQ(d.chip["bars"]["request"], json::array({s.ring, s.ring}));
    }
}

TEST_F(XfceWorld, PanelSizeRowsAndOrientation) {
    ServiceHost service(env, chip_idle());
    PluginHarness plugin(env);
    plugin.wait_chip(label_is("Plain"));
    // Each entry is panel size, rows and expected icon pixels. All four fit the size per row less
    // 8, but at least 12: 48 on one row gives 40, while 40 on two rows is 20 each and gives 12.
    const std::vector<std::tuple<int, int, int>> sizes = {
        {30, 1, 22}, {16, 1, 12}, {40, 2, 12}, {48, 1, 40}};
    for (auto [size, rows, px] : sizes) {
        EXPECT_EQ(plugin.ask("size " + std::to_string(size) + " " + std::to_string(rows)), "sized");
        // The dump is taken without waiting, so the new size must be in force by the time "sized"
        // is answered.
        EXPECT_EQ(plugin.dump().chip["icon_px"], px) << size << " on " << rows << " rows";
    }
    EXPECT_EQ(plugin.ask("vertical"), "turned");
    auto d = plugin.dump();
    // A vertical panel does not turn the chip: it stays horizontal and keeps its label.
    EXPECT_TRUE(d.chip["horizontal"].get<bool>());
    EXPECT_EQ(d.chip["label"], "Plain");
    EXPECT_EQ(d.chip["stop_px"], 12);
    EXPECT_EQ(d.chip["stop_icon"], "media-playback-stop-symbolic");
}

TEST_F(XfceWorld, RemovalDetachesOnceWhenOnlineAndNeverWhenOffline) {
    {
        ServiceHost service(env, chip_idle());
        PluginHarness plugin(env);
        plugin.wait_chip(label_is("Plain"));
        // Waits for the attachment to finish before the removal, so that there is something to
        // detach from.
        ASSERT_TRUE(monitor->wait_count("ListModes", 1));
        EXPECT_EQ(plugin.ask("remove"), "removed");
        ASSERT_TRUE(monitor->wait_count("Detach", 1));
        EXPECT_TRUE(service.wait_command("AppletPresence(false)"));
        // The harness stays up: a second Detach would have had time to come.
        EXPECT_EQ(plugin.ask("dump").substr(0, 5), "chip ");
        EXPECT_EQ(monitor->calls("Detach").size(), 1u);
    }
    // The block above has ended, so its plug-in and service are gone and this second plug-in
    // starts with no service on the bus.
    PluginHarness offline(env);
    offline.wait_chip(label_is("Orvel offline"));
    EXPECT_EQ(offline.ask("remove"), "removed");
    EXPECT_EQ(offline.ask("dump").substr(0, 5), "chip ");
    // The monitor has been counting since the online half, so an unchanged total of 1 means the
    // offline removal sent nothing.
    EXPECT_EQ(monitor->calls("Detach").size(), 1u);
}

TEST_F(XfceWorld, TwoInstancesInOneProcessShareItsBusConnection) {
    ServiceHost service(env, chip_idle());
    PluginHarness plugin(env);
    plugin.wait_chip(label_is("Plain"));
    ASSERT_TRUE(monitor->wait_count("ListModes", 1));
    EXPECT_EQ(plugin.ask("add-second"), "added");
    // The count covers both instances: the second one makes its own ListModes call.
    ASSERT_TRUE(monitor->wait_count("ListModes", 2));
    const auto attaches = monitor->calls("Attach");
    ASSERT_EQ(attaches.size(), 2u);
    // The sender is the bus connection's unique name, so equal senders prove that both instances
    // use one connection.
    EXPECT_EQ(attaches[0].sender, attaches[1].sender) << "one applet to the service";
    // Each keeps its own record: the first still follows the service.
    service.publish({{"ModeName", "Notes"}});
    plugin.wait_chip(label_is("Notes"));
    EXPECT_EQ(plugin.ask("remove"), "removed");
    ASSERT_TRUE(monitor->wait_count("Detach", 1));
    EXPECT_EQ(plugin.ask("dump").substr(0, 5), "chip ");
    EXPECT_EQ(monitor->calls("Detach").size(), 1u) << "the second instance stays";
}

TEST_F(XfceWorld, EntryPointRefusesWhatThePanelNeverPasses) {
    PluginHarness plugin(env);
    // Three refused constructions, each returning null. The log below must hold one critical
    // message for each, in the same order, and nothing else.
    EXPECT_EQ(plugin.ask("construct-checks"), "checked null null null");
    const std::vector<std::string> want = {
        "- critical xfce_panel_module_construct: assertion 'GDK_IS_SCREEN (xpp_screen)' failed",
        "- critical xfce_panel_module_construct: assertion 'xpp_name != NULL && xpp_unique_id != "
        "-1' failed",
        "- critical xfce_panel_module_construct: assertion 'xpp_name != NULL && xpp_unique_id != "
        "-1' failed"};
    EXPECT_EQ(plugin.log(), want);
}

TEST_F(XfceWorld, NoSessionBusLogsTheOneWarningAndStaysOffline) {
    // Set before the harness is created, so the plug-in starts with an address where no bus is
    // listening.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    PluginHarness plugin(env);
    // Waits for the log as well as the label, since the offline text may show before the warning
    // has been logged.
    auto d = plugin.wait_chip(
        [&](const json& c) { return c["label"] == "Orvel offline" && !plugin.log().empty(); });
    // An assertion rather than an expectation, because the next check indexes the first entry.
    ASSERT_EQ(plugin.log().size(), 1u);
    // Only the prefix is fixed; the rest is the error's own text.
    EXPECT_TRUE(plugin.log()[0].starts_with("- warning orvel-panel-xfce: proxy failed: "))
        << plugin.log()[0];
    EXPECT_EQ(plugin.ask("click"), "clicked");
    d = plugin.dump();
    EXPECT_EQ(plugin.menu_items(d),
              (std::vector<std::string>{"[Orvel offline]", "---", "Open Orvel"}));
    // Activating the entry with no bus must leave the chip offline and the harness still
    // answering, which the final dump shows.
    EXPECT_EQ(plugin.ask("activate Open Orvel"), "activated");
    EXPECT_EQ(plugin.dump().chip["label"], "Orvel offline");
}

}  // namespace
}  // namespace orvel::test
