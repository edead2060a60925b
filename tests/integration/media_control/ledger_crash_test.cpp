// The files that let a later start undo a crashed run's media pause, killed
// with SIGKILL in the middle of being written, over and over: what the next
// start reads is always one whole ledger, the one before or the one being
// written, never a torn one that loses what it has to restore.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "media_control/duck_ledger.hpp"
#include "media_control/linux.hpp"
#include "media_control/sentinel.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::media_control {
namespace {

namespace fs = std::filesystem;

const std::vector<DuckedVolume> kFirst = {{"57", "Firefox", 4242, 0.8f}, {"pw:12", "", 0, 1.0f}};
const std::vector<DuckedVolume> kSecond = {
    {"3", "Music Player With A Long Name", 77, 0.35f},
    {"4", "Video", 78, 0.5f},
    {"pw:99", "Browser", 79, 0.125f},
};
const std::vector<std::string> kFirstPlayers = {"org.mpris.MediaPlayer2.vlc"};
const std::vector<std::string> kSecondPlayers = {"org.mpris.MediaPlayer2.mpv",
                                                 "org.mpris.MediaPlayer2.spotify"};

// Writes the ledgers and the sentinel, alternating their contents, until killed.
[[noreturn]] void write_forever() {
    for (bool first = true;; first = !first) {
        duck_ledger::write(first ? kFirst : kSecond);
        write_mpris_ledger(first ? kFirstPlayers : kSecondPlayers);
        sentinel::mark_active();
    }
}

TEST(LedgerCrash, AKillDuringAWriteNeverLeavesATornLedger) {
    test::IsolatedEnv env{"orvel-ledger-crash"};
    const auto data = env.make_dir("data");
    env.set("ORVEL_CONFIG_DIR", data.string());
    // A pause in effect before the first kill: from here on a whole ledger
    // must always be on disk.
    duck_ledger::write(kFirst);
    write_mpris_ledger(kFirstPlayers);
    sentinel::mark_active();

    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delay_us(100, 20000);
    for (int round = 1; round <= 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) write_forever();
        // Random points in the write loop: the kill lands mid-write often.
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        // What the next start reads.
        test::LogCapture logs;
        const auto ducked = duck_ledger::load();
        EXPECT_TRUE(ducked == kFirst || ducked == kSecond) << ducked.size() << " entries";
        const auto players = load_mpris_ledger();
        EXPECT_TRUE(players == kFirstPlayers || players == kSecondPlayers)
            << players.size() << " names";
        EXPECT_TRUE(sentinel::was_active());
        EXPECT_EQ(test::read_file(data / "media_pause_active"), "1");
        EXPECT_TRUE(logs.lines().empty()) << logs.dump();
        EXPECT_FALSE(
            fs::exists(fs::path(data / duck_ledger::kFileName) += duck_ledger::kUnreadableSuffix));
        if (testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace orvel::media_control
