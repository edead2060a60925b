// Pausing and resuming media players on a private session bus: mpv with its
// MPRIS plug-in as the real player, a stand-in where a player has to misbehave.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <memory>

#include "media_control/linux.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"
#include "peers/test_env.hpp"
#include "stand_in_player.hpp"

namespace orvel::media_control {
namespace {

using namespace std::chrono_literals;
using test::StandInBehaviour;
using test::StandInPlayer;

constexpr const char* kMpv = "org.mpris.MediaPlayer2.mpv";
// Without this plug-in mpv would take no MPRIS name on the bus, so start_mpv checks for the file
// first and fails with a clear message.
constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

class MprisBus : public ::testing::Test {
protected:
    MprisBus() : bus_(env_) {
        data_ = env_.make_dir("data");
        env_.set("ORVEL_CONFIG_DIR", data_.string());
    }

    // The file name is spelled out here, so a change of the name on disk makes the tests fail
    // instead of following along.
    std::filesystem::path ledger() const { return data_ / "media_pause_mpris.json"; }

    // A looping tone in mpv; gives the bus name it took.
    std::string start_mpv(bool paused) {
        if (!std::filesystem::exists(kMprisPlugin)) throw std::runtime_error("mpv-mpris missing");
        // Made once per test and shared, so a second mpv in the same test plays the file the first
        // one used.
        const auto tone = env_.root() / "tone.wav";
        if (!std::filesystem::exists(tone))
            test::run_checked({"sox", "-n", "-r", "44100", "-c", "2", tone.string(), "synth", "2",
                               "sine", "440"});
        test::SpawnOptions opts;
        // Numbered by the players started before this one, giving mpv0.log, then mpv1.log. The
        // count has to be read before the new player is added below.
        opts.log = env_.logs_dir() / ("mpv" + std::to_string(players_.size()) + ".log");
        // The null audio output needs no sound server, and the endless loop keeps the two-second
        // tone from ending, which would change the status under the test.
        std::vector<std::string> argv = {
            "mpv",          "--no-config", std::string("--script=") + kMprisPlugin,
            "--no-video",   "--ao=null",   "--loop=inf",
            "--no-terminal"};
        if (paused) argv.push_back("--pause");
        argv.push_back(tone.string());
        players_.emplace_back(argv, opts);
        // The first mpv takes the plain name, later ones add their pid.
        const std::string name = players_.size() == 1 ? std::string(kMpv)
                                                      : std::string(kMpv) + ".instance" +
                                                            std::to_string(players_.back().pid());
        // A player can own its name before it plays, so both the name and the first status are
        // waited for. A pause_media right after a return from here then finds the player in the
        // state asked for.
        if (!bus_.wait_for_name(name, 15s))
            throw std::runtime_error("mpv took no bus name: " + test::log_tail(opts.log));
        const auto want = paused ? PlaybackState::Paused : PlaybackState::Playing;
        if (!reaches(name, want)) throw std::runtime_error("mpv did not reach its first state");
        return name;
    }

    // Whether the player reports `want` within a while: mpv answers Pause and
    // Play at once but changes the status it reports a moment later.
    bool reaches(const std::string& name, PlaybackState want) {
        // A failed connection or a missing player reads as Unknown, which just counts as not there
        // yet unless Unknown is what is wanted.
        return test::wait_until([&] { return status_of(name) == want; }, 15s, 20ms);
    }

    // The player's status over a connection of the test's own.
    PlaybackState status_of(const std::string& name) {
        // A new connection for each reading keeps the check independent of the connection the code
        // under test uses. The proxy is made from the bus pointer and declared after its owner, so
        // it is destroyed before the bus is closed.
        sd_bus* raw = nullptr;
        if (sd_bus_open_user(&raw) < 0) return PlaybackState::Unknown;
        std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw,
                                                                         &sd_bus_flush_close_unref);
        auto proxy = make_player_proxy(bus.get(), name);
        return proxy ? playback_status(*proxy) : PlaybackState::Unknown;
    }

    // Waits until the name is on the bus, since a pause that ran earlier would not find the
    // player. Ownership goes to the caller, who can end the player in the middle of a test with
    // reset().
    std::unique_ptr<StandInPlayer> stand_in(const std::string& name, StandInBehaviour behaviour) {
        auto player = std::make_unique<StandInPlayer>(bus_.address(), name, std::move(behaviour));
        if (!bus_.wait_for_name(name, 10s)) throw std::runtime_error("stand-in took no name");
        return player;
    }

    // env_ has to stay ahead of bus_, which is built from it. The players come last and so are
    // destroyed first, while their bus is still running.
    test::IsolatedEnv env_;
    test::SessionBus bus_;
    std::filesystem::path data_;
    std::vector<test::PeerProcess> players_;
};

TEST_F(MprisBus, TheProbeReachesTheSessionBus) {
    test::LogCapture logs;
    init_runtime();
    EXPECT_TRUE(logs.has(log::Level::Debug, "Linux MPRIS: session bus ready")) << logs.dump();
    EXPECT_EQ(logs.count(log::Level::Warn, ""), 0u) << logs.dump();
}

TEST_F(MprisBus, APlayingPlayerIsPausedRecordedAndPlayedAgain) {
    const auto name = start_mpv(false);
    test::LogCapture logs;

    auto snapshot = pause_media();
    EXPECT_EQ(snapshot.mpris_paused, std::vector<std::string>{name});
    EXPECT_TRUE(snapshot.ducked.empty());
    EXPECT_FALSE(snapshot.duck_active);
    EXPECT_TRUE(reaches(name, PlaybackState::Paused));
    // Compared byte for byte, which pins the format a later start has to read: for the first mpv,
    // {"names":["org.mpris.MediaPlayer2.mpv"]}.
    EXPECT_EQ(test::read_file(ledger()), R"({"names":[")" + name + R"("]})");
    EXPECT_TRUE(logs.has(log::Level::Info, "Paused 1 MPRIS player(s) for dictation"))
        << logs.dump();

    // A resume uses up the snapshot as well as the file: with the names gone from both, the same
    // pause cannot be resumed twice.
    resume_media(snapshot);
    EXPECT_TRUE(snapshot.mpris_paused.empty());
    EXPECT_TRUE(reaches(name, PlaybackState::Playing));
    EXPECT_FALSE(std::filesystem::exists(ledger()));
    EXPECT_TRUE(logs.has(log::Level::Info, "Resumed 1 MPRIS player(s) after dictation"))
        << logs.dump();
}

TEST_F(MprisBus, APlayerThatWasAlreadyPausedIsLeftAloneAndNotResumed) {
    const auto playing = start_mpv(false);
    const auto paused = start_mpv(true);

    auto snapshot = pause_media();
    EXPECT_EQ(snapshot.mpris_paused, std::vector<std::string>{playing});
    EXPECT_EQ(load_mpris_ledger(), std::vector<std::string>{playing});

    resume_media(snapshot);
    EXPECT_TRUE(reaches(playing, PlaybackState::Playing));
    // Checked after the other player is seen playing, so the resume has had its effect by the time
    // this status is read.
    EXPECT_EQ(status_of(paused), PlaybackState::Paused);
}

TEST_F(MprisBus, NothingPlayingPausesNothingAndWritesNoLedger) {
    start_mpv(true);
    test::LogCapture logs;
    const auto snapshot = pause_media();
    EXPECT_FALSE(snapshot.in_effect());
    EXPECT_FALSE(std::filesystem::exists(ledger()));
    EXPECT_FALSE(logs.has(log::Level::Info, "Paused")) << logs.dump();
}

TEST_F(MprisBus, ALedgerLeftByACrashedRunResumesItsPlayers) {
    const auto name = start_mpv(true);  // paused by the run that crashed
    // A ledger is a file on disk: a name in it that is no player's gets no command.
    const auto intruder = stand_in("org.orvel.NotAPlayer", {.status = "Paused"});
    write_mpris_ledger({name, "org.orvel.NotAPlayer"});

    const auto names = load_mpris_ledger();
    ASSERT_EQ(names, (std::vector<std::string>{name, "org.orvel.NotAPlayer"}));
    PauseSnapshot restored;
    // Builds by hand the snapshot that a start after a crash would make from the ledger, and
    // resumes it the same way as one from pause_media.
    restored.mpris_paused = names;
    test::LogCapture logs;
    resume_media(restored);

    EXPECT_TRUE(reaches(name, PlaybackState::Playing));
    EXPECT_TRUE(intruder->commands().empty());
    EXPECT_TRUE(
        logs.has(log::Level::Debug, "Linux MPRIS: resume proxy for org.orvel.NotAPlayer failed: "))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Info, "Resumed 1 MPRIS player(s) after dictation"))
        << logs.dump();
    // The ledger goes although one of its two names could not be resumed; otherwise each later
    // start would try that name again.
    EXPECT_FALSE(std::filesystem::exists(ledger()));
}

TEST_F(MprisBus, APlayerGoneBeforeTheResumeIsNotCountedAndTheLedgerStillGoes) {
    const auto name = start_mpv(false);
    auto snapshot = pause_media();
    ASSERT_EQ(snapshot.mpris_paused, std::vector<std::string>{name});
    players_.back().stop();
    // Waits for the bus to drop the name, so the resume meets a missing player and not one that is
    // still shutting down.
    ASSERT_TRUE(bus_.wait_for_name_gone(name, 10s));

    test::LogCapture logs;
    resume_media(snapshot);
    EXPECT_FALSE(logs.has(log::Level::Info, "Resumed")) << logs.dump();
    EXPECT_FALSE(std::filesystem::exists(ledger()));
}

TEST_F(MprisBus, APauseWithAnOlderLedgerOnDiskReplacesIt) {
    write_mpris_ledger({"org.mpris.MediaPlayer2.old"});
    const auto name = start_mpv(false);
    auto snapshot = pause_media();
    // The new ledger holds just the player paused now. Merging in the old name would make a later
    // resume act on a player this pause did not touch.
    EXPECT_EQ(load_mpris_ledger(), std::vector<std::string>{name});
    resume_media(snapshot);
}

// How a pause treats players that answer oddly.
TEST_F(MprisBus, OnlyAPlayerThatReadsPlayingAndAcceptsPauseIsListed) {
    // The expected commands separate two ways of not being listed: a player that refuses was still
    // sent Pause, while one that was ruled out by its name or status must receive nothing.
    struct Case {
        const char* what;
        std::string name;
        StandInBehaviour behaviour;
        bool listed;
        std::vector<std::string> commands;
    };
    const std::string p = "org.mpris.MediaPlayer2.";
    const std::vector<Case> cases = {
        {"plain player", p + "plain", {}, true, {"Pause"}},
        {"status with white space", p + "spaced", {.status = " Playing\n"}, true, {"Pause"}},
        {"status in other letter case", p + "lower", {.status = "playing"}, false, {}},
        {"status not a text", p + "number", {.status_as_number = true}, false, {}},
        {"stopped", p + "stopped", {.status = "Stopped"}, false, {}},
        {"pause refused", p + "refusing", {.refuse_pause = true}, false, {"Pause"}},
        {"the playerctld proxy", p + "playerctld", {}, false, {}},
        {"a playerctld instance", p + "playerctld.instance1234", {}, false, {}},
        {"not a player's name", "org.orvel.Playing", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from no ledger, so a file found after the pause was written by this case.
        clear_mpris_ledger();
        auto player = stand_in(c.name, c.behaviour);
        test::LogCapture logs;
        auto snapshot = pause_media();
        EXPECT_EQ(snapshot.mpris_paused.size(), c.listed ? 1u : 0u);
        // Read before the resume below, which would add a Play to the list of any player that was
        // paused.
        EXPECT_EQ(player->commands(), c.commands);
        EXPECT_EQ(std::filesystem::exists(ledger()), c.listed);
        if (c.behaviour.refuse_pause) {
            EXPECT_TRUE(logs.has(log::Level::Debug, "Linux MPRIS: Pause() failed for " + c.name))
                << logs.dump();
        }
        resume_media(snapshot);
        player.reset();
        // The next case must not start while this player is still on the bus, or its pause could
        // find two players and the count would be wrong.
        ASSERT_TRUE(bus_.wait_for_name_gone(c.name, 10s));
    }
}

TEST_F(MprisBus, APlayerThatNeverAnswersDoesNotHoldThePauseForGood) {
    const auto hung = stand_in("org.mpris.MediaPlayer2.hung", {.hang_on_pause = true});
    const auto fine = stand_in("org.mpris.MediaPlayer2.fine", {});
    test::LogCapture logs;
    // Nothing measures the time here: if the call waited for the hung player without a limit, the
    // test would not get past this line. The hung player is treated like one that refused, and the
    // other is still paused.
    const auto snapshot = pause_media();
    EXPECT_EQ(snapshot.mpris_paused, std::vector<std::string>{"org.mpris.MediaPlayer2.fine"});
    EXPECT_TRUE(
        logs.has(log::Level::Debug, "Linux MPRIS: Pause() failed for org.mpris.MediaPlayer2.hung"))
        << logs.dump();
    EXPECT_EQ(fine->status(), "Paused");
}

// How a resume gets a paused player going again.
TEST_F(MprisBus, ResumeFallsBackToPlayPauseOnlyWhenPlayDidNotTakeHold) {
    // PlayPause is a toggle, so the final status matters as much as the commands: one sent to a
    // player that is already playing would pause it again.
    struct Case {
        const char* what;
        StandInBehaviour behaviour;
        std::vector<std::string> commands;
        bool counted;
        std::string final_status;
    };
    const std::vector<Case> cases = {
        {"play works", {.status = "Paused"}, {"Play"}, true, "Playing"},
        // A status that follows "Play" late must not earn a toggle back to paused.
        {"status lags behind play",
         {.status = "Paused", .status_lag_after_play = 3},
         {"Play"},
         true,
         "Playing"},
        {"play accepted but ignored",
         {.status = "Paused", .ignore_play = true},
         {"Play", "PlayPause"},
         true,
         "Playing"},
        {"play refused",
         {.status = "Paused", .refuse_play = true},
         {"Play", "PlayPause"},
         true,
         "Playing"},
        {"both refused",
         {.status = "Paused", .refuse_play = true, .refuse_play_pause = true},
         {"Play", "PlayPause"},
         false,
         "Paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "org.mpris.MediaPlayer2.resumed";
        auto player = stand_in(name, c.behaviour);
        // Ledger and snapshot are filled by hand, because pause_media does not list a player that
        // already reads Paused.
        write_mpris_ledger({name});
        PauseSnapshot snapshot;
        snapshot.mpris_paused = {name};
        test::LogCapture logs;
        resume_media(snapshot);
        EXPECT_EQ(player->commands(), c.commands);
        EXPECT_EQ(player->status(), c.final_status);
        // Comparing the two flags checks both directions: the message must be there when the
        // player was resumed and absent when both commands were refused.
        EXPECT_EQ(logs.has(log::Level::Info, "Resumed 1 MPRIS player(s) after dictation"),
                  c.counted)
            << logs.dump();
        // Holds for the refused case too: a resume that failed is not kept for a later start.
        EXPECT_FALSE(std::filesystem::exists(ledger()));
        player.reset();
        ASSERT_TRUE(bus_.wait_for_name_gone(name, 10s));
    }
}

}  // namespace
}  // namespace orvel::media_control
