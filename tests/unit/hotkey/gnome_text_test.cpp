// The texts of GNOME's shortcut storage: the stored list, its read-back, the
// application list and the rebind command line.
#include <gtest/gtest.h>

#include "hotkey/gnome.hpp"

namespace orvel::hotkey {
namespace {

// Checks the texts exchanged with GNOME's shortcut storage as plain strings, without a running
// desktop. One function writes the shortcut list in GVariant text form, and another reads such a
// list back into ids and chords, tolerating damaged input. The remaining tests cover adding an
// application id, building the rebind command and the flag that wakes a waiter after a rebind.
TEST(GnomeSavedShortcuts, ExactText) {
    EXPECT_EQ(gnome_saved_shortcuts_variant({}), "[]");
    EXPECT_EQ(gnome_saved_shortcuts_variant({{"hold", "Hold to dictate", "<Control><Alt>space"},
                                             {"toggle", "Start or stop dictation", "<Super>d"}}),
              "[('hold', {'description': <'Hold to dictate'>, 'shortcuts': "
              "<['<Control><Alt>space']>}), ('toggle', {'description': <'Start or stop "
              "dictation'>, 'shortcuts': <['<Super>d']>})]");
    // A quote inside a text cannot end the string early.
    EXPECT_EQ(gnome_saved_shortcuts_variant({{"it's", "a\\b", "x"}}),
              "[('it\\'s', {'description': <'a\\\\b'>, 'shortcuts': <['x']>})]");
}

TEST(GnomeShortcutsListing, ReadsBackEachEntry) {
    using Pairs = GnomeHotkeys;
    // The second entry carries two accelerators; only the first is read back, so toggle yields
    // Super+D and Super+E is ignored.
    const std::string two =
        "[('hold', {'description': <'Hold to dictate'>, 'shortcuts': "
        "<['<Control><Alt>space']>}), ('toggle', {'description': <'Toggle'>, 'shortcuts': "
        "<['<Super>d', '<Super>e']>})]";
    EXPECT_EQ(parse_gnome_shortcuts_listing(two),
              (Pairs{{"hold", "Ctrl+Alt+Space"}, {"toggle", "Super+D"}}));
    // An empty array can be printed with its type in front, which must still read as no entries.
    EXPECT_EQ(parse_gnome_shortcuts_listing("@a(sa{sv}) []"), Pairs{});
    // The id runs up to the next quote, wherever that is: here it becomes "hold, {", and without a
    // shortcuts key the chord stays empty.
    EXPECT_EQ(parse_gnome_shortcuts_listing("[('hold, {'), "), (Pairs{{"hold, {", std::nullopt}}));
    // With no closing quote there is no id, so no entry is made; once the id is complete, as in
    // the next case, the entry is kept without a chord.
    EXPECT_EQ(parse_gnome_shortcuts_listing("[('hold"), Pairs{});
    EXPECT_EQ(parse_gnome_shortcuts_listing("[('hold', {'shortcuts': <['<Control>x"),
              (Pairs{{"hold", std::nullopt}}));
    // The search for the shortcuts of an id covers a limited stretch of text. A description of 600
    // characters pushes them out of reach, which costs the chord but not the id.
    const std::string far = "[('hold', {'description': <'" + std::string(600, 'x') +
                            "'>, 'shortcuts': <['<Control>x']>})]";
    EXPECT_EQ(parse_gnome_shortcuts_listing(far), (Pairs{{"hold", std::nullopt}}));
    // The window ends on a character boundary even inside a multi-byte text.
    const std::string wide = "[('hold', {'description': <'" + std::string(498, 'x') +
                             "\u00e9'>, 'shortcuts': <['<Control>x']>})]";
    EXPECT_EQ(parse_gnome_shortcuts_listing(wide), (Pairs{{"hold", std::nullopt}}));
}

TEST(GnomeApplications, AddsTheIdOnce) {
    EXPECT_EQ(gnome_applications_with("@as []\n", "com.orvel.voice"), "['com.orvel.voice']");
    EXPECT_EQ(gnome_applications_with("[]", "com.orvel.voice"), "['com.orvel.voice']");
    EXPECT_EQ(gnome_applications_with("['a']\n", "com.orvel.voice"), "['a', 'com.orvel.voice']");
    // An empty optional means there is no new list to write, here because the id is already
    // present.
    EXPECT_EQ(gnome_applications_with("['a', 'com.orvel.voice']", "com.orvel.voice"), std::nullopt);
    // Empty or error text is not a list and must not be mistaken for an empty one, which would
    // yield a list holding only this id.
    EXPECT_EQ(gnome_applications_with("", "com.orvel.voice"), std::nullopt);
    EXPECT_EQ(gnome_applications_with("No such schema", "com.orvel.voice"), std::nullopt);
}

TEST(GnomeRebind, CommandLineIsExact) {
    const std::string list =
        "[('hold', {'description': <'Hold to dictate'>, 'shortcuts': "
        "<['<Control><Alt>space']>})]";
    // The list travels as one argument with its quotes and spaces untouched, not as a line for a
    // shell to split.
    const auto argv = gnome_rebind_command("com.orvel.voice", list);
    ASSERT_EQ(argv.size(), 11u);  // the program and ten arguments
    EXPECT_EQ(
        argv,
        (std::vector<std::string>{
            "gdbus", "call", "--session", "--dest", "org.freedesktop.impl.portal.desktop.gnome",
            "--object-path", "/org/gnome/globalshortcuts", "--method",
            "org.gnome.GlobalShortcutsRebind.RebindShortcuts", "com.orvel.voice", list}));
    // Schema and path are joined by a colon, the form gsettings takes for a relocatable schema;
    // such a path has to begin and end with a slash.
    EXPECT_EQ(gnome_shortcuts_schema_path("com.orvel.voice"),
              "org.gnome.settings-daemon.global-shortcuts.application:/org/gnome/"
              "settings-daemon/global-shortcuts/com.orvel.voice/");
}

TEST(RebindNotify, KeepsOneWakeUp) {
    RebindNotify notify;
    EXPECT_FALSE(notify.take());
    notify.notify();
    // A second notify before take adds nothing: the first take clears the wake-up and the next one
    // finds none.
    notify.notify();
    EXPECT_TRUE(notify.take());
    EXPECT_FALSE(notify.take());
}

}  // namespace
}  // namespace orvel::hotkey
