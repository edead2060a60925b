// with-session.sh: a command run inside it sees a private home, bus, display and
// sound server, and nothing the script started outlives it.
#include <gtest/gtest.h>

#include <sstream>

#include "peers/peer_process.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

// The main test runs the script with a shell probe that prints key=value lines about the session
// it sees. parse turns them into a map, and the checks hold the values against the root folder
// that the probe itself reported. run_command returns once the script has ended, so the same map
// then serves to check that the listed processes and the root are gone. The second test covers a
// call that names no command.
const std::string kScript = std::string(ORVEL_SOURCE_DIR) + "/tests/peers/with-session.sh";

// Splits at the first '=' only, so "bus=unix:path=/x" gives the key "bus" and the value
// "unix:path=/x". Lines without '=' are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> parse(const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

TEST(WithSession, RunsTheCommandInAPrivateSessionAndCleansUp) {
    // The "ok" lines are printed only when their check succeeds. A failed check does not stop the
    // probe, so the later lines and exit 7 still come.
    const std::string probe = R"sh(
        echo "root=$ORVEL_TEST_ROOT"
        echo "home=$HOME"
        echo "runtime=$XDG_RUNTIME_DIR"
        echo "bus=$DBUS_SESSION_BUS_ADDRESS"
        echo "pids=$ORVEL_TEST_PEER_PIDS"
        echo "names=$(gdbus call --session --dest org.freedesktop.DBus \
            --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames)"
        xdpyinfo >/dev/null && echo "x11=ok"
        xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && echo "wm=ok"
        echo "source=$(pactl get-default-source)"
        echo "sink=$(pactl get-default-sink)"
        test -p "$ORVEL_TEST_MIC_FIFO" && echo "fifo=ok"
        exit 7
    )sh";
    auto r = run_command({kScript, "--wm", "--audio", "--", "sh", "-c", probe}, 90s);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status.code, 7) << "the command's status is the script's: " << r.err;
    auto v = parse(r.out);

    const std::string root = v["root"];
    // Has to stop the test here: an empty root is a prefix of any string, so the checks below
    // would pass without meaning.
    ASSERT_FALSE(root.empty()) << r.out << r.err;
    EXPECT_EQ(v["home"].rfind(root, 0), 0u);
    EXPECT_EQ(v["runtime"], root + "/run");
    // Only the start is compared because a D-Bus address can carry further fields, such as a guid,
    // after the path.
    EXPECT_EQ(v["bus"].rfind("unix:path=" + root + "/run/bus", 0), 0u) << v["bus"];
    EXPECT_NE(v["names"].find("org.freedesktop.DBus"), std::string::npos) << v["names"];
    EXPECT_NE(v["names"].find("org.pulseaudio.Server"), std::string::npos)
        << "pipewire-pulse is on the private bus";
    // A line the probe did not print reads as an empty string from the map and fails here.
    EXPECT_EQ(v["x11"], "ok");
    EXPECT_EQ(v["wm"], "ok");
    EXPECT_EQ(v["source"], "testmic");
    EXPECT_EQ(v["sink"], "testsink");
    EXPECT_EQ(v["fifo"], "ok");

    std::istringstream pids(v["pids"]);
    pid_t pid;
    int count = 0;
    while (pids >> pid) {
        ++count;
        EXPECT_TRUE(process_gone(pid)) << "pid " << pid << " is left";
    }
    // Without the count, an empty pid list would pass the loop above unnoticed.
    EXPECT_EQ(count, 6) << "bus, Xvfb, openbox, pipewire, wireplumber, pipewire-pulse";
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(WithSession, RefusesToRunWithoutACommand) {
    auto r = run_command({kScript, "--x11"}, 30s);
    EXPECT_EQ(r.status.code, 2);
    EXPECT_NE(r.err.find("no command"), std::string::npos);
}

}  // namespace
}  // namespace orvel::test
