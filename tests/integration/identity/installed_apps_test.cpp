// The installed-application scan over fixture application folders and icon
// themes: which desktop file decides for a name, which of two entries of one
// application is kept, how icons are found, and which icon files are read.
#include "identity/installed_apps.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/base64.hpp"
#include "peers/test_env.hpp"

namespace orvel::identity {
namespace {

namespace fs = std::filesystem;

// Writes small desktop files and icon themes into a temporary directory, scans them with
// scan_installed_apps_sync and checks the rows that come back. A test fills the folders through
// desktop(), theme_index() and theme_icon(), passes on the settings made by scan(), and looks rows
// up by process name with find(). Icon files hold short marker texts instead of images, so
// comparing with b64() of a marker shows which file was picked. The directory belongs to the
// fixture object, so tests don't see each other's files.
std::string b64(const std::string& bytes) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The extra text lands inside the [Desktop Entry] group, so each key in it has to end with its own
// newline.
std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

class InstalledApps : public ::testing::Test {
protected:
    fs::path user() { return tmp.path() / "user/applications"; }
    fs::path system() { return tmp.path() / "system/applications"; }
    fs::path icons() { return tmp.path() / "icons"; }

    void desktop(const fs::path& dir, const std::string& file, const std::string& text) {
        fs::create_directories(dir);
        test::write_file(dir / file, text);
    }
    // An icon is meant to be found through its theme's index, so subdir has to match a name in the
    // Directories line given to theme_index().
    void theme_icon(const std::string& theme, const std::string& subdir, const std::string& file,
                    const std::string& bytes) {
        fs::create_directories(icons() / theme / subdir);
        test::write_file(icons() / theme / subdir / file, bytes);
    }
    void theme_index(const std::string& theme, const std::string& text) {
        fs::create_directories(icons() / theme);
        test::write_file(icons() / theme / "index.theme", text);
    }

    // The order of dirs is the order of precedence, with the user's folder first. The "missing"
    // folder is never created, so every scan also has to get past a folder that doesn't exist.
    InstalledScan scan(std::optional<std::string> desktop_names = std::string("GNOME")) {
        InstalledScan s;
        s.dirs = {user(), tmp.path() / "missing", system()};
        s.current_desktop = std::move(desktop_names);
        s.icons.base_dirs = {icons()};
        s.icons.pixmap_dirs = {tmp.path() / "pixmaps"};
        s.icons.themes = {"Fancy", "hicolor"};
        return s;
    }

    // The result points into rows, so the vector has to outlive it and stay unchanged; a temporary
    // must not be passed if the pointer is kept.
    static const AppListEntry* find(const std::vector<AppListEntry>& rows, std::string_view key) {
        for (const auto& r : rows)
            if (r.process_name == key) return &r;
        return nullptr;
    }

    test::TempDir tmp;
};

TEST_F(InstalledApps, TheFirstFolderDecidesForAStemEvenWhenItsEntryIsHidden) {
    // The two stems differ only in case and count as one. The user's entry decides and is hidden,
    // so the system's "Foo System" must not take its place.
    desktop(user(), "org.Foo.desktop", entry("Foo Mine", "foo", "NoDisplay=true\n"));
    desktop(system(), "org.foo.desktop", entry("Foo System", "foo"));
    desktop(system(), "bar.desktop", entry("Bar", "/usr/bin/bar %U"));
    // Each entry from here on drops out for a different reason: a leading dot, an extension in
    // capitals, another extension, OnlyShowIn without GNOME, NotShowIn with GNOME, and a type that
    // isn't Application.
    desktop(system(), ".secret.desktop", entry("Secret", "secret"));
    desktop(system(), "shout.DESKTOP", entry("Shout", "shout"));
    desktop(system(), "notes.txt", entry("Notes", "notes"));
    desktop(system(), "kde-only.desktop", entry("Kde Only", "kdeonly", "OnlyShowIn=KDE;\n"));
    desktop(system(), "not-gnome.desktop", entry("Not Gnome", "notgnome", "NotShowIn=GNOME;\n"));
    desktop(system(), "link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://x\n");

    const auto rows = scan_installed_apps_sync(scan());
    std::vector<std::string> keys;
    for (const auto& r : rows) keys.push_back(r.process_name);
    // The key comes from the Exec line: "/usr/bin/bar %U" loses its folder and its field code and
    // becomes "bar".
    EXPECT_EQ(keys, std::vector<std::string>{"bar"});
    EXPECT_EQ(rows[0].display_name, "Bar");
    EXPECT_EQ(rows[0].exe_path, std::nullopt);
    EXPECT_FALSE(rows[0].identity_keys.empty());

    // The KDE entry shows on KDE.
    const auto kde = scan_installed_apps_sync(scan(std::string("KDE")));
    EXPECT_NE(find(kde, "kdeonly"), nullptr);
}

TEST_F(InstalledApps, OneRowPerApplicationThePickerPrefersIconsAndMatchingNames) {
    theme_index("hicolor",
                "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/apps\n\n"
                "[48x48/apps]\nSize=48\nType=Fixed\n\n[scalable/apps]\nSize=48\nMinSize=8\n"
                "MaxSize=512\nType=Scalable\n");
    theme_icon("hicolor", "48x48/apps", "firefox.png", "PNG-48");
    // Without an icon, listed first.
    desktop(user(), "aaa-firefox.desktop", entry("Firefox Web Browser", "firefox"));
    // The stems "aaa-firefox" and "firefox" differ, so the first-folder rule doesn't apply. The
    // entries meet only through their common command, and the icon outweighs the user folder's
    // precedence.
    desktop(system(), "firefox.desktop", entry("Firefox Web Browser", "firefox", "Icon=firefox\n"));
    // Both with icons: the name containing the key wins over the one found first.
    desktop(system(), "a-tool.desktop", entry("Helper", "tool", "Icon=firefox\n"));
    // The comparison ignores case: "Tool Box" contains the key "tool", while "Helper" doesn't.
    // Both have the same icon, so the name alone decides.
    desktop(system(), "b-tool.desktop", entry("Tool Box", "tool", "Icon=firefox\n"));
    // A tie keeps the one found first.
    desktop(system(), "c-same.desktop", entry("Same One", "same"));
    desktop(system(), "d-same.desktop", entry("Same Two", "same"));

    const auto rows = scan_installed_apps_sync(scan());
    const auto* firefox = find(rows, "firefox");
    ASSERT_NE(firefox, nullptr);
    EXPECT_EQ(firefox->icon_base64, b64("PNG-48"));
    EXPECT_EQ(installed_app_picker_priority(*firefox), 1000 + 200 - 7);
    // Taking only the icon away lowers the priority from 1193 to 193, so the icon alone is worth
    // 1000, more than everything else this row scores.
    AppListEntry bare = *firefox;
    bare.icon_base64.reset();
    EXPECT_EQ(installed_app_picker_priority(bare), 193);

    ASSERT_NE(find(rows, "tool"), nullptr);
    EXPECT_EQ(find(rows, "tool")->display_name, "Tool Box");
    ASSERT_NE(find(rows, "same"), nullptr);
    EXPECT_EQ(find(rows, "same")->display_name, "Same One");

    // Sorted by name without regard to case.
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.display_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Firefox Web Browser", "Same One", "Tool Box"}));
}

TEST_F(InstalledApps, IconsFromThemesPathsAndPixmapsButOnlyRegularFilesUnderTheCap) {
    theme_index("Fancy",
                "[Icon Theme]\nName=Fancy\nInherits=Base\nDirectories=32/apps\n\n"
                "[32/apps]\nSize=32\nType=Fixed\n");
    // Base isn't among the themes that scan() names, so its icons can be reached only through
    // Fancy's Inherits line.
    theme_index("Base",
                "[Icon Theme]\nName=Base\nDirectories=64/apps,16/apps\n\n"
                "[64/apps]\nSize=64\n\n[16/apps]\nSize=16\n");
    theme_index("hicolor",
                "[Icon Theme]\nName=Hicolor\nDirectories=256/apps\n\n"
                "[256/apps]\nSize=256\n");
    // Theme order beats size: the 32 pixel icon in Fancy is expected although hicolor has the same
    // name at 256.
    theme_icon("Fancy", "32/apps", "own.png", "FANCY-32");
    theme_icon("hicolor", "256/apps", "own.png", "HICOLOR-256");
    // Inherited theme: its largest size wins.
    theme_icon("Base", "16/apps", "inherited.svg", "BASE-16");
    theme_icon("Base", "64/apps", "inherited.png", "BASE-64");
    fs::create_directories(tmp.path() / "pixmaps");
    test::write_file(tmp.path() / "pixmaps" / "old.xpm", "XPM");
    // This file lies outside the icon and pixmap folders, so only the absolute path in its Icon
    // line leads to it.
    test::write_file(tmp.path() / "direct.svg", "<svg/>");
    {
        // Seeking to 5 MiB and writing one byte gives a file of 5,242,881 bytes without writing
        // the rest. The enclosing block closes the stream, so the full size is on disk before the
        // scan.
        std::ofstream big(tmp.path() / "huge.png", std::ios::binary);
        big.seekp(5 * 1024 * 1024);
        big.put('x');
    }

    desktop(system(), "own.desktop", entry("Own", "own", "Icon=own\n"));
    desktop(system(), "inherited.desktop", entry("Inherited", "inherited", "Icon=inherited\n"));
    desktop(system(), "old.desktop", entry("Old", "old", "Icon=old\n"));
    desktop(system(), "direct.desktop",
            entry("Direct", "direct", "Icon=" + (tmp.path() / "direct.svg").string() + "\n"));
    // /dev/zero exists and can be opened, but reading it never reaches an end, so it has to be
    // turned down for not being a regular file.
    desktop(system(), "device.desktop", entry("Device", "device", "Icon=/dev/zero\n"));
    desktop(system(), "huge.desktop",
            entry("Huge", "huge", "Icon=" + (tmp.path() / "huge.png").string() + "\n"));
    desktop(system(), "gone.desktop",
            entry("Gone", "gone", "Icon=" + (tmp.path() / "nothing.png").string() + "\n"));
    desktop(system(), "unknown.desktop", entry("Unknown", "unknown", "Icon=no-such-icon\n"));

    const auto rows = scan_installed_apps_sync(scan());
    // A missing row also yields nullopt, which would look like a row without an icon; the check
    // inside tells the two apart and names the key.
    auto icon = [&](std::string_view key) {
        const auto* r = find(rows, key);
        EXPECT_NE(r, nullptr) << key;
        return r ? r->icon_base64 : std::nullopt;
    };
    EXPECT_EQ(icon("own"), b64("FANCY-32"));  // the first theme that has it
    EXPECT_EQ(icon("inherited"), b64("BASE-64"));
    EXPECT_EQ(icon("old"), b64("XPM"));
    EXPECT_EQ(icon("direct"), b64("<svg/>"));
    // An icon that can't be used costs the application only its icon: these four rows must still
    // be in the list.
    EXPECT_EQ(icon("device"), std::nullopt);
    EXPECT_EQ(icon("huge"), std::nullopt);
    EXPECT_EQ(icon("gone"), std::nullopt);
    EXPECT_EQ(icon("unknown"), std::nullopt);
}

TEST_F(InstalledApps, AnEmptyMachineGivesAnEmptyList) {
    // Nothing has been written here, so none of the application, icon or pixmap folders exist.
    EXPECT_TRUE(scan_installed_apps_sync(scan()).empty());
}

}  // namespace
}  // namespace orvel::identity
