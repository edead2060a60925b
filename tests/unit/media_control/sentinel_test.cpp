/*
 * Checks the marker file media_pause_active, which exists while a pause is in effect, and the rule
 * by which a PauseSnapshot counts as in effect. The marker tests run mark_active, was_active and
 * clear against a temporary directory named by ORVEL_CONFIG_DIR, while the snapshot test touches
 * no files.
 */
#include "media_control/sentinel.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "media_control/pause_snapshot.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::media_control {
namespace {

TEST(Sentinel, MarksClearsAndTellsWhetherAPauseWasInEffect) {
    test::TempDir dir("orvel-sentinel");
    test::ScopedEnv env;
    env.set("ORVEL_CONFIG_DIR", dir.path().string());
    const auto file = dir.path() / "media_pause_active";

    EXPECT_FALSE(sentinel::was_active());
    sentinel::mark_active();
    EXPECT_TRUE(sentinel::was_active());
    EXPECT_EQ(test::read_file(file), "1");
    sentinel::mark_active();  // again: still the one byte
    EXPECT_EQ(test::read_file(file), "1");

    sentinel::clear();
    EXPECT_FALSE(sentinel::was_active());
    EXPECT_FALSE(std::filesystem::exists(file));

    test::LogCapture logs;
    sentinel::clear();  // nothing there
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
}

TEST(Sentinel, AnUnwritableDataDirectoryIsLoggedNotFatal) {
    test::TempDir dir("orvel-sentinel");
    test::ScopedEnv env;
    // A file where the data directory should be.
    const auto blocker = dir.path() / "not-a-dir";
    test::write_file(blocker, "x");
    // The path names a regular file, so the marker cannot be created inside it. Only the failed
    // mark logs the write warning, and was_active answers false.
    env.set("ORVEL_CONFIG_DIR", blocker.string());
    test::LogCapture logs;
    sentinel::mark_active();
    sentinel::clear();
    EXPECT_FALSE(sentinel::was_active());
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to write media pause sentinel"), 1u)
        << logs.dump();
}

TEST(PauseSnapshot, InEffectWhileItPausedPlayersOrLoweredStreams) {
    PauseSnapshot s;
    EXPECT_FALSE(s.in_effect());
    s.ducked.push_back({"12", "mpv", 42, 0.8f});
    s.duck_active = true;
    EXPECT_TRUE(s.in_effect());
    s.ducked.clear();
    s.duck_active = false;
    EXPECT_FALSE(s.in_effect());
    const std::string player = "org.mpris.MediaPlayer2.mpv";
    // One paused player is enough by itself: by now the list of lowered streams is empty and the
    // duck flag is off.
    s.mpris_paused.push_back(player);
    EXPECT_TRUE(s.in_effect());
}

}  // namespace
}  // namespace orvel::media_control
