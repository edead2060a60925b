// The plug-in inside the real xfce4-panel: the panel finds it through its
// desktop file (bind-mounted into the panel's plug-in folder in a private
// mount namespace), loads the library, and the chip attaches to the service
// and draws itself in the panel. Screenshots go to build/test-artifacts/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "peers/test_env.hpp"
#include "test_paths.hpp"
#include "xfce_world.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kPanelLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="orvel-panel-xfce"/>
  </property>
</channel>
)";

SpawnOptions panel_options(const IsolatedEnv& env) {
    SpawnOptions o;
    o.log = env.logs_dir() / "xfce4-panel.log";
    return o;
}

fs::path artifacts() {
    const fs::path dir = fs::path(ORVEL_BINARY_DIR) / "test-artifacts";
    fs::create_directories(dir);
    return dir;
}

// Pixels of exactly this colour in a screenshot (ImageMagick's histogram).
long pixels_of(const fs::path& png, const std::string& hex) {
    const auto out =
        run_command({"convert", png.string(), "-format", "%c", "histogram:info:-"}, 30s);
    long count = 0;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(hex) != std::string::npos) count += std::atol(line.c_str());
    return count;
}

TEST_F(XfceWorld, RealPanelLoadsThePluginAndItAttaches) {
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    ServiceHost service(env, {{"State", "Dormant"},
                              {"ModeName", "Plain"},
                              {"AccentColor", "#5b8def"},
                              {"WaveformStyle", "Bars"}});

    // This panel reads plug-ins only from its own folders (it has no module
    // path key): the plug-in's description and library are mounted there.
    const fs::path plugins = env.make_dir("panel-plugins");
    write_file(plugins / "orvel-panel-xfce.desktop",
               read_file(plugin_library().parent_path() / "orvel-panel-xfce.desktop"));
    const fs::path libs = env.make_dir("panel-libs");
    fs::copy_file(plugin_library(), libs / plugin_library().filename());
    const fs::path xml = env.config_home() / "xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(xml);
    write_file(xml / "xfce4-panel.xml", kPanelLayout);

    PeerProcess panel({"unshare", "-m", "--propagation", "private", "--", "sh", "-c",
                       "mount --bind \"$1\" /usr/share/xfce4/panel/plugins && "
                       "mount --bind \"$2\" /usr/lib/x86_64-linux-gnu/xfce4/panel/plugins && "
                       "exec xfce4-panel --disable-wm-check",
                       "sh", plugins.string(), libs.string()},
                      panel_options(env));
    ASSERT_TRUE(monitor->wait_count("ListModes", 1, 60s))
        << "the panel did not load the plug-in: " << log_tail(env.logs_dir() / "xfce4-panel.log");
    EXPECT_EQ(monitor->members(), (std::vector<std::string>{"Attach", "MenuReady", "ListModes"}));
    EXPECT_TRUE(service.wait_command("AppletPresence(true)"));

    // The accent pill of the idle chip, in the mode's colour, on screen.
    fs::path idle_shot = artifacts() / "xfce-panel-idle.png";
    EXPECT_TRUE(wait_until(
        [&] { return pixels_of(display->screenshot(idle_shot), "#5B8DEF") >= 18 * 3 / 2; }, 30s,
        200ms))
        << "no accent pill in " << idle_shot;

    service.publish({{"State", "Recording"}, {"Level", 0.8}});
    fs::path rec_shot = artifacts() / "xfce-panel-recording.png";
    // The waveform's bars are many more pixels of the accent than the pill.
    EXPECT_TRUE(wait_until(
        [&] { return pixels_of(display->screenshot(rec_shot), "#5B8DEF") > 120; }, 30s, 200ms))
        << "no waveform in " << rec_shot;

    // Processing: the ring in the text's colour takes the waveform's place.
    service.publish({{"State", "Processing"}, {"ElapsedSecs", 4}});
    fs::path busy_shot = artifacts() / "xfce-panel-processing.png";
    EXPECT_TRUE(wait_until(
        [&] { return pixels_of(display->screenshot(busy_shot), "#5B8DEF") == 0; }, 30s, 200ms))
        << "the accent is still drawn in " << busy_shot;

    panel.stop();
    EXPECT_TRUE(process_gone(panel.pid()));
    // The mount never reached the test's own view of the folder.
    EXPECT_FALSE(fs::exists("/usr/share/xfce4/panel/plugins/orvel-panel-xfce.desktop"));
    EXPECT_FALSE(
        fs::exists("/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/liborvel-panel-xfce.so"));
}

}  // namespace
}  // namespace orvel::test
