// Lowering and restoring other applications' playback on a private PipeWire
// stack: players write a tone into the null sink, and what the ducker did is
// read back with pactl.
#include <gtest/gtest.h>

#include <filesystem>

#include "detached_player.hpp"
#include "media_control/duck_ledger.hpp"
#include "media_control/linux_duck.hpp"
#include "media_control/sound_tools.hpp"
#include "peers/log_capture.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/speech_fixture.hpp"

namespace orvel::media_control {
namespace {

using namespace std::chrono_literals;

// Gives each test its own environment, session bus and audio stack. The order of the members
// matters: the bus is built from env and the audio stack from the bus, and they go in reverse
// order. A test starts a player, finds its stream by process ID, sets a level with pactl, runs the
// ducker and then polls pactl until the expected level shows.
class DuckOnPipeWire : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-duck"};
    test::SessionBus bus{env};
    test::PipeWireStack audio{bus};
    test::SpeechFixture speech;
    std::filesystem::path tone = speech.tone(440, 60.0, test::AudioFormat::Wav, 0.2);
    std::filesystem::path ledger_file;

    void SetUp() override {
        const auto data = env.make_dir("data");
        // Set before a test touches the ledger, so duck_ledger works in this test's own directory
        // and ledger_file names the same file the existence checks look for.
        env.set("ORVEL_CONFIG_DIR", data.string());
        ledger_file = data / duck_ledger::kFileName;
    }

    // The application.name property is what the ducker later reports as app_name, so the name
    // passed here is the one to expect in snapshots and ledger entries.
    std::vector<std::string> player_argv(const std::string& name) const {
        return {"paplay", "--device=" + std::string(test::PipeWireStack::kNullSink),
                "--property=application.name=" + name, tone.string()};
    }

    std::vector<PulseSinkInput> streams() const {
        auto r = audio.pactl({"--format=json", "list", "sink-inputs"});
        // A failed pactl run or output that does not parse reads as no streams at all. The polling
        // callers then simply try again, but a single call cannot tell an error from silence.
        if (!r.ok()) return {};
        auto parsed = parse_pactl_sink_inputs(r.out);
        return parsed ? *parsed : std::vector<PulseSinkInput>{};
    }

    // Looks up by process ID because a test knows that as soon as the player starts, while the
    // index is known only once the stream exists.
    std::optional<PulseSinkInput> stream_of(std::uint32_t pid) const {
        for (const auto& s : streams())
            if (s.pid == pid) return s;
        return std::nullopt;
    }

    // Uses EXPECT because ASSERT needs a function returning void. After a timeout the test is
    // marked failed but goes on with a default PulseSinkInput.
    PulseSinkInput wait_for_stream(std::uint32_t pid) const {
        std::optional<PulseSinkInput> found;
        // The assignment inside the condition keeps the very stream that ended the wait, so no
        // second lookup can come back empty.
        EXPECT_TRUE(test::wait_until([&] { return (found = stream_of(pid)).has_value(); }, 10s))
            << "no stream of pid " << pid;
        return found.value_or(PulseSinkInput{});
    }

    // Waits until the stream's volume reads as `want` (pactl keeps whole percents).
    bool volume_becomes(std::uint32_t pid, float want) const {
        return test::wait_until(
            [&] {
                auto s = stream_of(pid);
                // Rounding to whole percents can be off by 0.005, which 0.006 lets through, while
                // a neighbouring percent is 0.01 away and fails. A stream that is not listed
                // counts as not there yet.
                return s && std::fabs(s->volume - want) < 0.006f;
            },
            5s, 50ms);
    }

    // A failed ASSERT here leaves this helper and not the test, which is why callers go on to
    // assert volume_becomes before they rely on the new level.
    void set_percent(std::uint32_t index, const char* percent) const {
        auto r = audio.pactl({"set-sink-input-volume", std::to_string(index), percent});
        ASSERT_TRUE(r.ok()) << r.describe();
    }
};

TEST_F(DuckOnPipeWire, LowersOtherAppsLeavesOursAndRestores) {
    // Both players run the same command and differ in name and ancestry: this one is outside the
    // test's process tree, the next one is a direct child that the ducker must leave alone.
    DetachedPlayer other(player_argv("Other Player"));
    test::PeerProcess ours(player_argv("Helper Child"));  // a child of this program
    const auto other_stream = wait_for_stream(other.pid());
    const auto our_stream = wait_for_stream(static_cast<std::uint32_t>(ours.pid()));
    set_percent(other_stream.index, "80%");
    ASSERT_TRUE(volume_becomes(other.pid(), 0.8f));
    // The expectations below are written for the pactl backend, so another choice stops the test
    // here and not in a string of mismatches.
    ASSERT_EQ(duck_backend(), DuckBackend::Pactl);

    test::LogCapture logs;
    PauseSnapshot snapshot;
    duck_other_audio(snapshot);

    EXPECT_TRUE(volume_becomes(other.pid(), 0.12f)) << logs.dump();
    // One read is enough for a level that must not move: the ducker has returned and the other
    // stream has already been seen lowered.
    EXPECT_NEAR(stream_of(static_cast<std::uint32_t>(ours.pid()))->volume, 1.0f, 0.006f);
    EXPECT_TRUE(logs.has(log::Level::Debug,
                         "Pulse duck skip own audio: index=" + std::to_string(our_stream.index)))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Info, "Quieted 1 other audio stream(s) for dictation"));

    const std::vector<DuckedVolume> want = {
        {std::to_string(other_stream.index), "Other Player", other.pid(), 0.8f}};
    ASSERT_TRUE(snapshot.duck_active);
    ASSERT_EQ(snapshot.ducked.size(), 1u);
    // Compared field by field, since the recorded volume was read from a live stream and is only
    // near 0.8, where == would want it exact.
    EXPECT_EQ(snapshot.ducked[0].session_id, want[0].session_id);
    EXPECT_EQ(snapshot.ducked[0].pid, want[0].pid);
    EXPECT_EQ(snapshot.ducked[0].app_name, want[0].app_name);
    EXPECT_NEAR(snapshot.ducked[0].original_volume, 0.8f, 0.006f);
    // The ledger must be on disk while the lowering is in effect, or a crash at this point would
    // leave nothing to restore from.
    EXPECT_EQ(duck_ledger::load(), snapshot.ducked);

    // Copied first, because unduck_other_audio empties snapshot.ducked and the settle loop still
    // needs the entries.
    const auto held = snapshot.ducked;
    unduck_other_audio(snapshot);
    EXPECT_FALSE(snapshot.in_effect());
    EXPECT_TRUE(snapshot.ducked.empty());
    EXPECT_TRUE(volume_becomes(other.pid(), 0.8f));
    EXPECT_TRUE(
        logs.has(log::Level::Info, "Restored volume for 1 quieted stream(s) after dictation"));

    // The second argument is asked whether to give up, and here it says no each time, so true
    // means the volumes settled. The ledger is left in place for the caller to clear.
    EXPECT_TRUE(restore_until_settled(held, [] { return false; })) << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Info, "Pulse unduck: class=volumes_restored ducked=1"))
        << logs.dump();
    EXPECT_TRUE(volume_becomes(other.pid(), 0.8f));
    EXPECT_EQ(duck_ledger::load(), held) << "the caller clears the ledger";
    duck_ledger::clear();
    EXPECT_FALSE(std::filesystem::exists(ledger_file));
}

TEST_F(DuckOnPipeWire, ANewPauseAbortsTheSettleLoopAndKeepsTheLedger) {
    DetachedPlayer other(player_argv("Other Player"));
    wait_for_stream(other.pid());
    PauseSnapshot snapshot;
    duck_other_audio(snapshot);
    ASSERT_EQ(snapshot.ducked.size(), 1u);
    const auto held = snapshot.ducked;
    unduck_other_audio(snapshot);

    test::LogCapture logs;
    int checks = 0;
    // False before the first pass, true after the first sleep.
    EXPECT_FALSE(restore_until_settled(held, [&] { return ++checks >= 2; }));
    // The first question gets 1 >= 2, which is false, and the second 2 >= 2, which ends the loop.
    // A count of 1 would mean it gave up or settled without asking again.
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(logs.has(log::Level::Debug,
                         "Pulse unduck: aborting settle poll due to new dictation pause"));
    EXPECT_EQ(duck_ledger::load(), held);

    // A pause that is already there at the first question must leave the ledger as it was too.
    EXPECT_FALSE(restore_until_settled(held, [] { return true; }));
    EXPECT_EQ(duck_ledger::load(), held);
}

TEST_F(DuckOnPipeWire, ACrashedRunsLoweringIsUndoneBeforeTheNextOne) {
    DetachedPlayer other(player_argv("Other Player"));
    const auto s = wait_for_stream(other.pid());
    // The last run lowered 80 % to 12 % and died before restoring it.
    set_percent(s.index, "12%");
    ASSERT_TRUE(volume_becomes(other.pid(), 0.12f));
    // Stands for what the dead run left behind: the stream sits at 0.12 while the record says it
    // belongs at 0.8.
    duck_ledger::write({{std::to_string(s.index), "Other Player", other.pid(), 0.8f}});

    test::LogCapture logs;
    PauseSnapshot snapshot;
    duck_other_audio(snapshot);
    ASSERT_EQ(snapshot.ducked.size(), 1u) << logs.dump();
    EXPECT_NEAR(snapshot.ducked[0].original_volume, 0.8f, 0.006f)
        << "the record, not the low level";
    // The level was 0.12 before the call as well, so this alone proves little. The log lines below
    // show that 0.80 was taken as the baseline and lowered again.
    EXPECT_TRUE(volume_becomes(other.pid(), 0.12f));
    EXPECT_TRUE(logs.has(log::Level::Debug, "Pulse duck: index=" + std::to_string(s.index)))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Debug, "volume 0.80 (live")) << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Debug, ") -> 0.12")) << logs.dump();

    // Had 0.12 been recorded as the original volume, this would bring the player back to 0.12 and
    // leave it quiet for good.
    unduck_other_audio(snapshot);
    EXPECT_TRUE(volume_becomes(other.pid(), 0.8f));
}

TEST_F(DuckOnPipeWire, AStreamAlreadyAtTheDuckLevelIsHeld) {
    DetachedPlayer other(player_argv("Other Player"));
    const auto s = wait_for_stream(other.pid());
    // The same kind of low level as after a crash, but with no ledger to say what it was before.
    // The ducker must then neither lower it further nor record 0.15 as something to restore.
    set_percent(s.index, "15%");
    ASSERT_TRUE(volume_becomes(other.pid(), 0.15f));

    test::LogCapture logs;
    PauseSnapshot snapshot;
    duck_other_audio(snapshot);
    EXPECT_FALSE(snapshot.in_effect());
    EXPECT_FALSE(std::filesystem::exists(ledger_file));
    EXPECT_TRUE(logs.has(log::Level::Debug, "Pulse duck hold: index=" + std::to_string(s.index)))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Debug, "volume 0.15 already at duck floor without a baseline"))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Debug, "Pulse duck: no eligible sink-inputs"));
    EXPECT_TRUE(volume_becomes(other.pid(), 0.15f));
}

TEST_F(DuckOnPipeWire, ARecreatedStreamIsFoundByItsProcess) {
    DetachedPlayer other(player_argv("Other Player"));
    const auto s = wait_for_stream(other.pid());
    set_percent(s.index, "12%");
    ASSERT_TRUE(volume_becomes(other.pid(), 0.12f));
    // Recorded under an index that no longer exists.
    const std::vector<DuckedVolume> entries = {{"999999", "", other.pid(), 0.8f}};
    // The index matches no stream and the name is empty, which leaves the process ID to find the
    // stream by. The result counts the entry that was restored.
    EXPECT_EQ(restore_volumes(entries), 1u);
    EXPECT_TRUE(volume_becomes(other.pid(), 0.8f));
}

TEST_F(DuckOnPipeWire, ATimedOutSettleNarrowsTheLedgerToWhatDidNotSettle) {
    DetachedPlayer other(player_argv("Other Player"));
    const auto s = wait_for_stream(other.pid());
    const std::vector<DuckedVolume> entries = {
        {std::to_string(s.index), "Other Player", other.pid(), 0.9f},
        {"999998", "Gone Player", 999998, 0.7f},  // a player that went away
    };
    duck_ledger::write(entries);
    test::LogCapture logs;
    // The callback does not abort, so the loop ends by its own timeout. It returns false although
    // the first entry was restored, because the second has no stream to settle.
    EXPECT_FALSE(restore_until_settled(entries, [] { return false; }));
    EXPECT_TRUE(logs.has(log::Level::Warn, "Pulse unduck: class=corked_only ducked=2 rematch=1"))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Warn, "timeout; leaving duck ledger")) << logs.dump();
    // The settled entry is dropped from the ledger, so a later start does not set that player's
    // volume again.
    EXPECT_EQ(duck_ledger::load(), std::vector<DuckedVolume>{entries[1]});
    EXPECT_TRUE(volume_becomes(other.pid(), 0.9f));
}

TEST_F(DuckOnPipeWire, PipeWireToolsListAndSetByNodeId) {
    DetachedPlayer other(player_argv("Other Player"));
    wait_for_stream(other.pid());
    // The backend is passed explicitly, so these tools are tested whatever duck_backend() would
    // choose.
    auto listed = list_sink_inputs(DuckBackend::PipeWire);
    ASSERT_TRUE(listed) << listed.error().to_string();
    auto it = std::find_if(listed->begin(), listed->end(),
                           [&](const PulseSinkInput& s) { return s.pid == other.pid(); });
    ASSERT_NE(it, listed->end());
    EXPECT_EQ(it->app, "Other Player");
    EXPECT_NEAR(it->volume, 1.0f, 0.001f);

    // The index comes from the PipeWire listing and goes back to the same backend. The check
    // through pactl below finds the stream by process ID, so it does not depend on both tools
    // numbering streams alike.
    auto set = set_sink_input_volume(DuckBackend::PipeWire, it->index, 0.5f);
    ASSERT_TRUE(set) << set.error().to_string();
    EXPECT_TRUE(volume_becomes(other.pid(), 0.5f));
    EXPECT_TRUE(test::wait_until(
        [&] {
            auto again = list_sink_inputs(DuckBackend::PipeWire);
            if (!again) return false;
            for (const auto& s : *again)
                if (s.index == it->index) return std::fabs(s.volume - 0.5f) < 0.001f;
            return false;
        },
        5s, 50ms));

    // An ID that no node has must come back as an error and not pass as a volume that was set.
    auto bad = set_sink_input_volume(DuckBackend::PipeWire, 4000000, 0.5f);
    EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace orvel::media_control
