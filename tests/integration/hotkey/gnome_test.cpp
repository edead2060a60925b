// GNOME's shortcut storage with the real gsettings (a test schema, the
// keyfile back end) and the real gdbus calling a stand-in of GNOME's rebind
// object on a private bus.
#include "hotkey/gnome.hpp"

#include <gtest/gtest.h>

#include "hotkey/desktop_file.hpp"
#include "hotkey/edges.hpp"
#include "peers/fake_shortcut_services.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"
#include "peers/session_value.hpp"
#include "unit/hotkey/hotkey_state.hpp"

namespace orvel::hotkey::testing {
namespace {

// The first schema has a fixed path, so gsettings finds it by id alone. The second has none, so
// each access must name a path with the id, which is what gnome_shortcuts_schema_path supplies.
// Both keys default to an empty list, which is what a test that stores nothing reads back.
constexpr const char* kSchemas = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<schemalist>
  <schema id="org.gnome.settings-daemon.global-shortcuts"
          path="/org/gnome/settings-daemon/global-shortcuts/">
    <key name="applications" type="as"><default>[]</default></key>
  </schema>
  <schema id="org.gnome.settings-daemon.global-shortcuts.application">
    <key name="shortcuts" type="a(sa{sv})"><default>[]</default></key>
  </schema>
</schemalist>
)xml";

class Gnome : public HotkeyState {
protected:
    void SetUp() override {
        HotkeyState::SetUp();
        const auto schemas = env.make_dir("schemas");
        test::write_file(schemas / "org.gnome.settings-daemon.global-shortcuts.gschema.xml",
                         kSchemas);
        // gsettings reads the compiled schema file, not the XML, so this has to follow the write
        // and precede the first gsettings call.
        test::run_checked({"glib-compile-schemas", schemas.string()});
        env.set("GSETTINGS_SCHEMA_DIR", schemas.string());
        // The keyfile back end keeps values in a plain file, so what one gsettings process sets,
        // the next one can read without a dconf service.
        env.set("GSETTINGS_BACKEND", "keyfile");
        env.set("PATH", "/usr/bin:/bin");
        env.unset("APPIMAGE");
        bus = std::make_unique<test::SessionBus>(env);
        // Only hold and toggle can reach GNOME's storage; the other two are there to be filtered
        // out, each for its own reason.
        install({{"hold", "ctrl+alt+space"},
                 {"toggle", "super+d"},
                 {"mode-cycle", "ctrl+shift"},  // modifiers alone: no accelerator
                 {"paste", "ctrl+alt+p"}});     // no description
    }
    void TearDown() override {
        rebind.reset();
        bus.reset();
        HotkeyState::TearDown();
    }
    static platform::DesktopSession on(std::string desktop) {
        return test::session_value(std::move(desktop), true);
    }
    const platform::DesktopSession gnome = on("gnome");
    // A second call replaces the whole list and adds nothing to it; the test with nothing to store
    // depends on that.
    void install(std::vector<std::pair<std::string, std::string>> entries) {
        std::vector<HotkeyRegistration> list;
        for (const auto& [id, text] : entries) list.push_back(registration(id, text, rec));
        apply_registrations(std::move(list));
    }
    // Returns the tool's output untouched, with its final newline, hence the "\n" in the expected
    // values.
    static std::string gsettings_get(const std::string& schema, const std::string& key) {
        return test::run_checked({"gsettings", "get", schema, key});
    }
    static std::string stored() {
        return gsettings_get(gnome_shortcuts_schema_path(kAppId), "shortcuts");
    }

    test::IsolatedEnv env{"orvel-gnome"};
    test::LogCapture logs;
    std::unique_ptr<test::SessionBus> bus;
    std::unique_ptr<test::FakeGnomeRebind> rebind;
};

// GVariant text as gsettings prints it, in the order of registration: ctrl+alt+space is stored as
// <Control><Alt>space and super+d as <Super>d. The outer angle brackets mark variants and are not
// part of the accelerator.
const std::string kStored =
    "[('hold', {'description': <'Hold to dictate'>, 'shortcuts': <['<Control><Alt>space']>}), "
    "('toggle', {'description': <'Start or stop dictation'>, 'shortcuts': <['<Super>d']>})]";

TEST_F(Gnome, StoresRegistersAndRebinds) {
    rebind = std::make_unique<test::FakeGnomeRebind>(bus->address());
    remember_gnome_shortcuts(kAppId, gnome);
    EXPECT_EQ(stored(), kStored + "\n");
    EXPECT_EQ(gsettings_get("org.gnome.settings-daemon.global-shortcuts", "applications"),
              "['com.orvel.voice']\n");
    // One call carries both shortcuts; there is no call per shortcut.
    ASSERT_EQ(rebind->calls().size(), 1u);
    const auto call = rebind->calls()[0];
    EXPECT_EQ(call.app_id, "com.orvel.voice");
    ASSERT_EQ(call.shortcuts.size(), 2u);
    EXPECT_EQ(call.shortcuts[0].id, "hold");
    EXPECT_EQ(call.shortcuts[0].value("description"), "Hold to dictate");
    EXPECT_EQ(call.shortcuts[0].values.at("shortcuts"),
              std::vector<std::string>{"<Control><Alt>space"});
    EXPECT_EQ(call.shortcuts[1].values.at("shortcuts"), std::vector<std::string>{"<Super>d"});
    EXPECT_TRUE(logs.has(log::Level::Info, "GNOME shortcuts rebound for com.orvel.voice"));
    // GNOME answers a rebind alike with or without a session of the id: the
    // key listener keeps the hotkeys until the portal says they are bound.
    EXPECT_TRUE(portal_owned_ids_snapshot().empty());

    // Once registered, the application list is left as it is.
    test::run_checked({"gsettings", "set", "org.gnome.settings-daemon.global-shortcuts",
                       "applications", "['other', 'com.orvel.voice']"});
    // The foreign entry in front would show any rewrite or reordering of the list. The rebind is
    // still sent again, so the count goes from 1 to 2.
    remember_gnome_shortcuts(kAppId, gnome);
    EXPECT_EQ(gsettings_get("org.gnome.settings-daemon.global-shortcuts", "applications"),
              "['other', 'com.orvel.voice']\n");
    EXPECT_EQ(rebind->calls().size(), 2u);
}

TEST_F(Gnome, ReadsTheStoredHotkeysBack) {
    rebind = std::make_unique<test::FakeGnomeRebind>(bus->address());
    test::run_checked(
        {"gsettings", "set", gnome_shortcuts_schema_path(kAppId), "shortcuts",
         "[('hold', {'description': <'Hold'>, 'shortcuts': <['<Control>Return']>}), "
         "('toggle', {'description': <'T'>, 'shortcuts': <['<Super>F13']>}), "
         "('voice-edit', {'description': <'V'>, 'shortcuts': <['<Control>KP_Add']>})]"});
    // A key with no usable counterpart keeps its id with an empty value, so the caller can tell it
    // from a shortcut that is not stored at all.
    const auto back = read_gnome_shortcut_hotkeys(gnome);
    EXPECT_EQ(back,
              (GnomeHotkeys{
                  {"hold", "Ctrl+Return"}, {"toggle", "Super+F13"}, {"voice-edit", std::nullopt}}));
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "GNOME shortcut for voice-edit uses a key Orvel cannot listen for "
                         "(Ctrl+kp_add)"));

    // The list set above is still stored, so the empty result comes from the desktop check.
    EXPECT_TRUE(read_gnome_shortcut_hotkeys(on("kde")).empty());
}

TEST_F(Gnome, AFailedRebindLeavesTheOwnedSetAlone) {
    // Seeded with one id so that both clearing the set and adding hold to it would show.
    set_portal_owned_ids({"toggle"});
    remember_gnome_shortcuts(kAppId, gnome);  // no rebind service on the bus
    EXPECT_TRUE(logs.has(log::Level::Info, "GNOME shortcut rebind failed (exit code 1)"));
    EXPECT_EQ(portal_owned_ids_snapshot(), (std::set<std::string>{"toggle"}));
    // Storing comes before the rebind, so its result outlasts the failed call.
    EXPECT_EQ(stored(), kStored + "\n");
}

TEST_F(Gnome, ARefusedStoreStopsBeforeTheRebind) {
    rebind = std::make_unique<test::FakeGnomeRebind>(bus->address());
    // With no compiled schema to find, gsettings exits with 1 although the tool itself is there.
    env.set("GSETTINGS_SCHEMA_DIR", env.make_dir("empty-schemas").string());
    remember_gnome_shortcuts(kAppId, gnome);
    EXPECT_TRUE(logs.has(log::Level::Info, "gsettings set shortcuts failed (exit code 1)"));
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "GNOME did not store the shortcut list; the confirm window may appear"));
    EXPECT_TRUE(rebind->calls().empty());
}

TEST_F(Gnome, MissingToolsAreOneLineEach) {
    env.set("PATH", env.make_dir("empty-bin").string());
    remember_gnome_shortcuts(kAppId, gnome);
    EXPECT_TRUE(logs.has(log::Level::Info, "gsettings is not available: "));
    // A tool that cannot be started gives false, the same as a refused value, and no exception.
    EXPECT_FALSE(gsettings_set("org.gnome.settings-daemon.global-shortcuts", "applications", "[]"));
}

TEST_F(Gnome, NothingToStoreClearsTheOwnedSetAndRunsNothing) {
    rebind = std::make_unique<test::FakeGnomeRebind>(bus->address());
    set_portal_owned_ids({"hold"});
    install({{"mode-cycle", "ctrl+shift"}, {"paste", "ctrl+alt+p"}});
    remember_gnome_shortcuts(kAppId, gnome);
    EXPECT_TRUE(portal_owned_ids_snapshot().empty());
    // GVariant prints the type in front of an empty array because no element shows it; this is the
    // untouched default.
    EXPECT_EQ(stored(), "@a(sa{sv}) []\n");
    EXPECT_TRUE(rebind->calls().empty());
}

TEST_F(Gnome, OffGnomeNothingRuns) {
    rebind = std::make_unique<test::FakeGnomeRebind>(bus->address());
    remember_gnome_shortcuts(kAppId, on("xfce"));
    EXPECT_EQ(stored(), "@a(sa{sv}) []\n");
    EXPECT_TRUE(rebind->calls().empty());
}

TEST_F(Gnome, PushingOnGnomeStoresInsteadOfRebindingThePortal) {
    rebind = std::make_unique<test::FakeGnomeRebind>(bus->address());
    push_current_shortcuts(gnome);
    EXPECT_EQ(stored(), kStored + "\n");
    // The flag must stay down here: on GNOME the push goes to storage. The same push as KDE then
    // raises it, which shows that the first check could have failed.
    EXPECT_FALSE(rebind_notify().take());
    push_current_shortcuts(on("kde"));
    EXPECT_TRUE(rebind_notify().take());
}

}  // namespace
}  // namespace orvel::hotkey::testing
