// The decisions behind lowering and restoring other applications' streams:
// which stream is ours, where a lowering starts from, which current stream a
// record belongs to, and when a restore counts as settled.
#include "media_control/linux_duck.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"

namespace orvel::media_control {
namespace {

using namespace std::chrono_literals;

// The binary is the same in all streams and differs from the names in the records, so a match in
// the tables has to come from the index, pid or app. A volume of 1.0 is 100 percent.
PulseSinkInput stream(std::uint32_t index, std::uint32_t pid, float volume, std::string app = "mpv",
                      bool corked = false) {
    PulseSinkInput s;
    s.index = index;
    s.pid = pid;
    s.volume = volume;
    s.app = std::move(app);
    s.binary = "player-bin";
    s.corked = corked;
    return s;
}

// The name is empty unless a row sets it, which keeps matching by name out of rows about index or
// pid.
RestoreTarget target(std::uint32_t index, std::uint32_t pid, float volume, std::string app = "") {
    return {index, pid, volume, std::move(app)};
}

// Names are compared without case and outer spaces, and an ending of .exe or .EXE is dropped, but
// the mixed .Exe is not. Paths count through their folders, with either kind of slash, while a
// longer word such as orvelized does not match.
TEST(OwnStream, NamesThatAreTheProgram) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"  Orvel-Voice.exe  ", true},
        {"ORVEL", true},
        {"orvel-voice", true},
        {"orvel.EXE", true},
        {"/opt/orvel-voice/bin/player", true},
        {"C:\\orvel\\orvel\\x.exe", true},
        {"/home/u/Orvel/ORVEL/run", true},
        {"C:\\Program Files\\Orvel-Voice\\x.exe", true},
        {"orvel-voice.Exe", false},
        {"orvelized", false},
        {"", false},
        {"firefox", false},
        {"/usr/bin/orvel-voice", false},  // the executable path alone is not a folder of ours
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(is_us(name), want) << name;
    // Either the app name or the binary is enough to make a stream ours.
    EXPECT_TRUE(decision::is_orvel_owned_sink("Firefox", "orvel-voice"));
    EXPECT_TRUE(decision::is_orvel_owned_sink("orvel", "pacat"));
    EXPECT_FALSE(decision::is_orvel_owned_sink("Firefox", "firefox"));
}

TEST(OwnStream, DescendantsFoundThroughProcStatus) {
    const auto own = static_cast<std::uint32_t>(getpid());
    // A grandchild: timeout runs sleep as its child.
    test::PeerProcess child({"timeout", "30", "sleep", "30"});
    // timeout starts sleep a moment after it starts itself. Waiting for two processes makes sure
    // the loop covers a grandchild and not just the direct child.
    ASSERT_TRUE(test::wait_until([&] { return child.tree().size() >= 2; }, 5s));
    for (pid_t p : child.tree())
        EXPECT_TRUE(descends_from(static_cast<std::uint32_t>(p), own)) << p;
    // Process 1 and our parent are above us in the tree, so these two checks pin the direction of
    // the test.
    EXPECT_FALSE(descends_from(1, own));
    EXPECT_FALSE(descends_from(own, own));            // ourselves: not below us
    // 4194304 is the upper limit for process ids on Linux, so a number above it cannot belong to a
    // running process.
    EXPECT_FALSE(descends_from(4194304u + 17, own));  // no such process
    EXPECT_FALSE(descends_from(static_cast<std::uint32_t>(getppid()), own));
}

// Step n is min(base, 1) times 0.15 to the power n, so a base of 1.5 gives the same first step as
// 1.0.
TEST(DuckLadder, Levels) {
    EXPECT_FLOAT_EQ(duck_ladder_level(1.0f, 1), 0.15f);
    EXPECT_FLOAT_EQ(duck_ladder_level(1.0f, 2), 0.0225f);
    EXPECT_FLOAT_EQ(duck_ladder_level(1.0f, 6), 0.000011390625f);
    EXPECT_FLOAT_EQ(duck_ladder_level(1.5f, 1), 0.15f);  // min(base, 1)
    struct Case {
        float volume, base;
        bool want;
    };
    // For base 1.0 the first step is 0.15: 0.225 is 0.075 away and passes, while 0.23 reaches the
    // limit of 0.08 and fails. 0.02 is too far from the first step but close to the second,
    // 0.0225. Silence is not a duck level of a full-volume stream, so the lower steps must have a
    // tighter tolerance.
    const std::vector<Case> cases = {
        {0.15f, 1.0f, true},  {0.225f, 1.0f, true}, {0.23f, 1.0f, false}, {0.02f, 1.0f, true},
        {0.005f, 1.0f, true}, {0.0f, 1.0f, false},  {0.12f, 0.8f, true},  {0.5f, 0.8f, false},
        {0.8f, 0.8f, false},  {0.0f, 0.0f, true},  // |0 - 0| < 0.08 on the first step
        {0.03f, 0.0f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at_duck_level(c.volume, c.base), c.want) << c.volume << " of " << c.base;
}

// A record counts when the stream sits at a duck level of it. At 0.12 with a record of 0.8, the
// base is 0.8 and the target is 0.12 again; starting from 0.12 would lower it further to 0.018. A
// stream the user has since raised keeps its current volume as base. Without a matching record, a
// stream already at a duck level is held, because its real volume is unknown. Bases are capped at
// 1.5.
TEST(DuckBase, WhereALoweringStartsFrom) {
    struct Case {
        const char* name;
        PulseSinkInput stream;
        std::vector<DuckedVolume> earlier;
        std::optional<float> base;  // none: held
        // Not checked in rows without a base, where it is just filled with 0.
        float target;
    };
    const std::vector<Case> cases = {
        {"full volume", stream(5, 100, 1.0f), {}, 1.0f, 0.15f},
        {"40 percent", stream(5, 100, 0.4f), {}, 0.4f, 0.06f},
        {"150 percent", stream(5, 100, 1.5f), {}, 1.5f, 0.15f},
        {"above 150 percent", stream(5, 100, 2.0f), {}, 1.5f, 0.15f},
        {"30 percent", stream(5, 100, 0.3f), {}, 0.3f, 0.045f},
        {"already at 15 percent", stream(5, 100, 0.15f), {}, std::nullopt, 0},
        {"already at 2 percent", stream(5, 100, 0.02f), {}, std::nullopt, 0},
        {"already at 0.5 percent", stream(5, 100, 0.005f), {}, std::nullopt, 0},
        {"silent", stream(5, 100, 0.0f), {}, 0.0f, 0.0f},
        {"crash left it low, same index",
         stream(5, 100, 0.12f),
         {{"5", "", 999, 0.8f}},
         0.8f,
         0.12f},
        {"matched by pid", stream(9, 100, 0.12f), {{"5", "", 100, 0.8f}}, 0.8f, 0.12f},
        {"matched by name", stream(9, 1, 0.12f, "MPV"), {{"5", "mpv", 2, 0.8f}}, 0.8f, 0.12f},
        {"the largest of several records",
         stream(9, 100, 0.05f),
         {{"5", "", 100, 0.3f}, {"9", "", 7, 0.9f}},
         0.9f,
         0.135f},
        {"user raised it meanwhile", stream(5, 100, 0.9f), {{"5", "", 100, 0.5f}}, 0.9f, 0.135f},
        {"near the record", stream(5, 100, 0.81f), {{"5", "", 100, 0.8f}}, 0.81f, 0.1215f},
        {"zero record", stream(5, 100, 0.5f), {{"5", "", 100, 0.0f}}, 0.5f, 0.075f},
        {"record from the other back end does not match by id",
         stream(5, 100, 0.15f),
         {{"pw:5", "", 7, 0.8f}},
         std::nullopt,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto base = duck_base_volume(c.stream, c.earlier, false);
        // ASSERT ends the test on a mismatch, so both optionals are known to hold a value when
        // they are read below.
        ASSERT_EQ(base.has_value(), c.base.has_value());
        if (!base) continue;
        EXPECT_FLOAT_EQ(*base, *c.base);
        // The target is a product of floats, so it gets a small absolute tolerance, which also
        // works for a target of 0.
        EXPECT_NEAR(duck_target_volume(*base), c.target, 1e-6);
    }
}

// An earlier entry is dropped if it shares its session id, pid or name with a fresh one. A zero
// pid and an empty name mean unknown and never match: earlier[3] has both in common with fresh[1]
// and is still kept. Fresh entries come first, and the rest keep their order.
TEST(Merge, FreshFirstThenUnmatchedEarlier) {
    const std::vector<DuckedVolume> fresh = {{"1", "mpv", 10, 1.0f}, {"2", "", 0, 0.5f}};
    const std::vector<DuckedVolume> earlier = {
        {"1", "other", 99, 0.3f},   // same session id
        {"7", "x", 10, 0.3f},       // same pid
        {"8", "MPV", 98, 0.3f},     // same name, any case
        {"9", "", 0, 0.3f},         // nothing in common with an empty name / zero pid
        {"", "firefox", 97, 0.6f},  // new
    };
    const auto merged = decision::merge_unmatched_ledger_entries(fresh, earlier);
    const std::vector<DuckedVolume> want = {fresh[0], fresh[1], earlier[3], earlier[4]};
    EXPECT_EQ(merged, want);
}

// The limit applies only to what is carried over. 33 fresh entries all stay and leave no room for
// earlier ones; with 30 fresh, the first two of the five earlier entries fill the list up to 32.
TEST(Merge, CarriedOverEntriesStopAt32) {
    // The number serves as session id, name and pid at once, so lists starting at 1 and at 1000
    // have nothing in common and no entry is dropped as a match.
    auto make = [](std::size_t n, std::uint32_t first) {
        std::vector<DuckedVolume> v;
        for (std::size_t i = 0; i < n; ++i) {
            const auto id = first + static_cast<std::uint32_t>(i);
            v.push_back({std::to_string(id), "app" + std::to_string(id), id, 1.0f});
        }
        return v;
    };
    const auto earlier = make(5, 1000);
    EXPECT_EQ(decision::merge_unmatched_ledger_entries(make(33, 1), earlier).size(), 33u);
    const auto merged = decision::merge_unmatched_ledger_entries(make(30, 1), earlier);
    // Has to stop the test on failure, as the next lines index up to 31.
    ASSERT_EQ(merged.size(), 32u);
    EXPECT_EQ(merged[30], earlier[0]);
    EXPECT_EQ(merged[31], earlier[1]);
}

// A stream with the recorded index is restored whatever its volume. Otherwise a stream with the
// same pid or name is taken only if it sits at a duck level of the record, since any other volume
// was probably set on purpose. With a record of 1.0, streams at 0.15 and 0.02 are steps one and
// two and are restored, while 0.6 is left alone. A stream that has been claimed is not given out
// twice.
TEST(Resolve, WhichStreamsGetWhichVolume) {
    using Pairs = std::vector<std::pair<std::uint32_t, float>>;
    struct Case {
        const char* name;
        std::vector<RestoreTarget> targets;
        std::vector<PulseSinkInput> streams;
        // Pairs of stream index and volume to set; their order is compared as well.
        Pairs want;
    };
    const std::vector<Case> cases = {
        {"same index always restored", {target(5, 100, 0.8f)}, {stream(5, 100, 0.5f)}, {{5, 0.8f}}},
        {"re-created at duck level, by pid",
         {target(5, 100, 0.8f)},
         {stream(6, 100, 0.12f)},
         {{6, 0.8f}}},
        {"re-created at duck level, by name",
         {target(5, 0, 0.8f, "MPV")},
         {stream(6, 300, 0.12f, "mpv")},
         {{6, 0.8f}}},
        {"re-created and already back", {target(5, 100, 0.8f)}, {stream(6, 100, 0.8f)}, {}},
        {"re-created at another level", {target(5, 100, 0.8f)}, {stream(6, 100, 0.5f)}, {}},
        {"no pid and no name matches nothing", {target(5, 0, 0.8f)}, {stream(6, 0, 0.12f)}, {}},
        {"zero record is not re-matched", {target(5, 100, 0.0f)}, {stream(6, 100, 0.0f)}, {}},
        {"two records, one stream: the first wins",
         {target(5, 100, 0.8f), target(5, 100, 0.6f)},
         {stream(5, 100, 0.12f)},
         {{5, 0.8f}}},
        {"one record may claim several re-created streams",
         {target(5, 100, 1.0f)},
         {stream(6, 100, 0.15f), stream(7, 100, 0.02f), stream(8, 100, 0.6f)},
         {{6, 1.0f}, {7, 1.0f}}},
        {"an exact claim is not taken again by re-match",
         {target(5, 100, 1.0f), target(9, 100, 1.0f)},
         {stream(5, 100, 0.15f)},
         {{5, 1.0f}}},
        {"no streams", {target(5, 100, 0.8f)}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_duck_restore(c.targets, c.streams), c.want);
    }
}

// The three functions look at the same targets and streams and have to agree. A stream at the duck
// level outranks the fact that it is playing. corked_only means a matching stream exists but is
// paused, and empty_rematch means none was found. Each target needs a playing stream, so one
// paused player out of two is not enough, but another stream of the same process may stand in for
// a paused one.
TEST(SettleChecks, StillQuietPlayingAndClass) {
    struct Case {
        const char* name;
        std::vector<RestoreTarget> targets;
        std::vector<PulseSinkInput> streams;
        bool quiet;
        bool uncorked;
        std::string_view settle_class;
    };
    const std::vector<Case> cases = {
        {"restored and playing",
         {target(5, 100, 0.8f)},
         {stream(5, 100, 0.8f)},
         false,
         true,
         "volumes_restored"},
        {"still at the duck level",
         {target(5, 100, 0.8f)},
         {stream(5, 100, 0.12f)},
         true,
         true,
         "still_quiet"},
        {"paused player",
         {target(5, 100, 0.8f)},
         {stream(5, 100, 0.8f, "mpv", true)},
         false,
         false,
         "corked_only"},
        {"stream gone",
         {target(5, 100, 0.8f)},
         {stream(6, 200, 0.8f, "vlc")},
         false,
         false,
         "empty_rematch"},
        {"no streams at all", {target(5, 100, 0.8f)}, {}, false, false, "empty_rematch"},
        {"one of two targets has no playing stream",
         {target(5, 100, 0.8f), target(6, 200, 0.5f)},
         {stream(5, 100, 0.8f), stream(6, 200, 0.5f, "vlc", true)},
         false,
         false,
         "corked_only"},
        {"played by another stream of the same app",
         {target(5, 100, 0.8f)},
         {stream(5, 100, 0.8f, "mpv", true), stream(7, 100, 0.3f)},
         false,
         true,
         "volumes_restored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matching_still_quiet(c.targets, c.streams), c.quiet);
        EXPECT_EQ(has_uncorked_restore_target(c.targets, c.streams), c.uncorked);
        EXPECT_EQ(classify_settle_poll(c.targets, c.streams).settle_class, c.settle_class);
    }
    // With no targets the answer is false, although a plain check over all targets would be true
    // for an empty list.
    EXPECT_FALSE(has_uncorked_restore_target({}, {stream(5, 100, 0.8f)}));
}

// These are the entries that still need a later restore, returned in their original order. An
// entry whose stream cannot be found stays too, so its volume is not forgotten.
TEST(SettleChecks, UnsettledEntriesAreThoseStillQuietOrNotPlaying) {
    const std::vector<DuckedVolume> entries = {
        {"5", "mpv", 100, 0.8f},        // restored, playing: settled
        {"6", "vlc", 200, 0.5f},        // still quiet
        {"7", "rhythmbox", 300, 1.0f},  // paused
        {"pw:5", "", 0, 0.8f},          // other back end, no pid/name: never found
    };
    // 0.075 is 0.5 times 0.15, the first duck step for vlc. Stream 5 must not be taken for pw:5,
    // although the number and the volume are the same.
    const std::vector<PulseSinkInput> streams = {stream(5, 100, 0.8f, "mpv"),
                                                 stream(6, 200, 0.075f, "vlc"),
                                                 stream(7, 300, 1.0f, "rhythmbox", true)};
    const std::vector<DuckedVolume> want = {entries[1], entries[2], entries[3]};
    EXPECT_EQ(unsettled_ducked_entries(entries, streams, false), want);
}

TEST(SettleLog, SummaryLineAndLevel) {
    // Trailing zeros of the fraction are dropped, while single nanoseconds are still shown.
    EXPECT_EQ(format_elapsed(1625ms), "1.625s");
    EXPECT_EQ(format_elapsed(4s), "4s");
    EXPECT_EQ(format_elapsed(std::chrono::nanoseconds(4'000'000'001)), "4.000000001s");
    EXPECT_EQ(format_elapsed(0ns), "0s");

    test::LogCapture logs;
    log_pulse_settle("volumes_restored", true, 2, 2, true, 1625ms, false);
    log_pulse_settle("corked_only", false, 1, 1, false, 4080ms, true);
    // A wait that ran into its timeout but ended with the volumes restored is still a success:
    // logged as Info, with the ledger cleared.
    log_pulse_settle("volumes_restored", true, 1, 1, true, 4s, true);
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "Pulse unduck: class=volumes_restored ducked=2 rematch=2 uncorked=true "
                         "after 1.625s; clearing duck ledger"))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Warn,
                         "Pulse unduck: class=corked_only ducked=1 rematch=1 uncorked=false "
                         "after 4.08s timeout; leaving duck ledger"))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Info, "after 4s timeout; clearing duck ledger"))
        << logs.dump();
}

// An empty list counts as settled at once, without a single call of the callback. The counter
// proves this, because the callback would return true as well.
TEST(Restore, NothingToDoNeedsNoTools) {
    EXPECT_EQ(restore_volumes({}), 0u);
    int asked = 0;
    EXPECT_TRUE(restore_until_settled({}, [&] { return ++asked > 0; }));
    EXPECT_EQ(asked, 0);

    // A snapshot that was never filled has nothing to undo, and undoing it must not make it look
    // active.
    PauseSnapshot untouched;
    unduck_other_audio(untouched);
    EXPECT_FALSE(untouched.in_effect());
}

}  // namespace
}  // namespace orvel::media_control
