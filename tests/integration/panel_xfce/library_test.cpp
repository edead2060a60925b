// The plug-in library as the panel and the applet deployment see it: one
// exported entry point, its own folder on the run-time search path, and the
// desktop file that names the module.
#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "xfce_world.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;

// nm prints the symbol name last on its line, so the text after the final space is the name, and a
// line without a space is skipped. Comparing the whole vector makes an extra exported symbol fail
// just as a missing entry point does.
TEST(XfceLibrary, ExportsOnlyTheEntryPoint) {
    const auto nm = run_command({"nm", "-D", "--defined-only", plugin_library().string()}, 30s);
    ASSERT_TRUE(nm.ok()) << nm.describe();
    std::vector<std::string> symbols;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);)
        if (auto space = line.rfind(' '); space != std::string::npos)
            symbols.push_back(line.substr(space + 1));
    EXPECT_EQ(symbols, std::vector<std::string>{"xfce_panel_module_construct"}) << nm.out;
}

TEST(XfceLibrary, FindsItsLibrariesBesideItself) {
    const auto elf = run_command({"readelf", "-d", plugin_library().string()}, 30s);
    ASSERT_TRUE(elf.ok()) << elf.describe();
    // The closing bracket is part of the match: a run path of $ORIGIN/lib or one with a second
    // folder would fail.
    EXPECT_NE(elf.out.find("[$ORIGIN]"), std::string::npos) << elf.out;
    // The names carry no version suffix, so "libm.so" also matches an entry such as libm.so.6.
    for (const char* lib : {"libxfce4panel-2.0.so", "libgtk-3.so", "libgdk-3.so", "libcairo.so",
                            "libgio-2.0.so", "libgobject-2.0.so", "libglib-2.0.so", "libm.so"})
        EXPECT_NE(elf.out.find(lib), std::string::npos) << lib;
    EXPECT_EQ(elf.out.find("orvel_core"), std::string::npos);
}

TEST(XfceLibrary, DesktopFileNamesTheModule) {
    const std::string desktop =
        read_file(plugin_library().parent_path() / "orvel-panel-xfce.desktop");
    // The newlines on both sides force a whole-line match, so "X-XFCE-API=2.0.1" would not pass
    // for 2.0. The group header has no leading newline because it may open the file.
    for (const std::string key :
         {"[Xfce Panel]\n", "\nType=X-XFCE-PanelPlugin\n", "\nX-XFCE-Module=orvel-panel-xfce\n",
          "\nX-XFCE-API=2.0\n", "\nName=Orvel Dictation\n"})
        EXPECT_NE(desktop.find(key), std::string::npos) << key;
    EXPECT_NE(
        desktop.find("\nX-XFCE-Module-Path=" + plugin_library().parent_path().string() + "\n"),
        std::string::npos)
        << desktop;
}

}  // namespace
}  // namespace orvel::test
