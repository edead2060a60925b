// The worker's own rules (queue, epochs, what a pause in effect blocks),
// with each desktop step recorded instead of done. The steps themselves are
// tested against real players and a real sound server on their own.
#include "media_control/worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/log_capture.hpp"

namespace orvel::media_control {
namespace {

using namespace std::chrono_literals;

// The worker's thread adds step names here while the test's thread waits for them and reads them.
// One mutex guards the vector, and nothing is ever removed, so all() gives the steps in the order
// they were taken.
class Steps {
public:
    void add(std::string step) {
        {
            // The lock ends with this inner block, so a waiter woken by the notify does not find
            // the mutex still held.
            std::lock_guard lock(mutex_);
            steps_.push_back(std::move(step));
        }
        changed_.notify_all();
    }
    // Returns a copy made under the lock, so the caller can compare it while the worker goes on
    // adding.
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    // Waits until the step has been taken `times` times.
    bool wait_for(const std::string& step, std::size_t times = 1) const {
        std::unique_lock lock(mutex_);
        // The count runs from the start of the test, not from this call: waiting for "duck" 2
        // times after one has been seen waits for one more. A timeout returns false instead of
        // hanging the test.
        return changed_.wait_for(lock, 10s, [&] { return count_locked(step) >= times; });
    }
    std::size_t count(const std::string& step) const {
        std::lock_guard lock(mutex_);
        return count_locked(step);
    }

private:
    // The caller must hold mutex_. It is not recursive, so taking it again here from count() or
    // wait_for() could deadlock.
    std::size_t count_locked(const std::string& step) const {
        std::size_t n = 0;
        for (const auto& s : steps_) n += s == step;
        return n;
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> steps_;
};

// A gate a step can wait at, so the test knows the worker is busy.
class Gate {
public:
    // open_ is set under the lock so that a waiter between its check and its sleep cannot miss the
    // notify. The gate never closes again, so later passes go straight through.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        // The limit lets the worker go on even if a failed assertion ends the test before open()
        // is called.
        cv_.wait_for(lock, 20s, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Stands in for the desktop: its ops record each step and fill or empty the snapshot as a real
// step would. The flags are read on the worker's thread without a lock, so tests set them before
// the spawn or when no pause is queued or running.
struct Desk {
    Steps steps;
    // What the next pause finds to do.
    bool players_playing = true;
    bool streams_playing = true;
    // Null means a pause does not wait.
    Gate* pause_gate = nullptr;
    bool settle_waits_for_abort = false;

    // The lambdas capture this, so the Desk must not move while the worker has them. Where a step
    // gets a snapshot or entries to undo, the number after the colon is how many it was given.
    MediaOps ops() {
        MediaOps o;
        o.init_runtime = [this] { steps.add("init"); };
        o.pause_media = [this] {
            if (pause_gate) {
                // Recorded before the wait, so a test that sees it knows the worker has taken the
                // pause off the queue and is held inside it.
                steps.add("pause_entered");
                pause_gate->pass();
            }
            steps.add("pause_media");
            PauseSnapshot s;
            if (players_playing) s.mpris_paused = {std::string("org.mpris.MediaPlayer2.mpv")};
            return s;
        };
        o.resume_media = [this](PauseSnapshot& s) {
            // The size is recorded before the clear, which would otherwise make it 0 every time.
            steps.add("resume_media:" + std::to_string(s.mpris_paused.size()));
            s.mpris_paused.clear();
        };
        o.startup_restore_best_effort = [this] { steps.add("startup_restore"); };
        o.duck_other_audio = [this](PauseSnapshot& s) {
            // Recorded even when no stream plays: the step was asked for, but the snapshot stays
            // empty and duck_active stays false.
            steps.add("duck");
            if (!streams_playing) return;
            s.ducked = {DuckedVolume{"7", "music", 42, 0.9f}};
            s.duck_active = true;
        };
        o.unduck_other_audio = [this](PauseSnapshot& s) {
            steps.add("unduck:" + std::to_string(s.ducked.size()));
            s.ducked.clear();
            s.duck_active = false;
        };
        // True means the volumes settled, false that the wait was given up. With
        // settle_waits_for_abort it polls abort() every 5 ms, and the last step added tells an
        // abort from running out of time.
        o.restore_until_settled = [this](const std::vector<DuckedVolume>& entries,
                                         const std::function<bool()>& abort) {
            steps.add("settle:" + std::to_string(entries.size()));
            if (!settle_waits_for_abort) return true;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!abort() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            steps.add(abort() ? "settle-aborted" : "settle-timed-out");
            return false;
        };
        o.clear_duck_ledger = [this] { steps.add("clear_ledger"); };
        o.mark_sentinel_active = [this] { steps.add("sentinel_on"); };
        o.clear_sentinel = [this] { steps.add("sentinel_off"); };
        return o;
    }
};

// The handle, and at the end of a test the wait for the worker: it drains its
// queue after the handle goes and calls the desk until it ends, so the desk
// must outlive it.
class Spawned {
public:
    Spawned(std::shared_ptr<MediaControl> control, std::weak_ptr<void> worker)
        : control_(std::move(control)), worker_(std::move(worker)) {}
    // A second copy would keep the handle alive past the first one's reset, and the worker would
    // not end. With no move either, spawn() has to build its result directly in the caller's
    // variable.
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() {
        // The handle must go before the wait, since the worker ends only after that. worker_
        // expires when the last copy of the token held by the ops is destroyed.
        control_.reset();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!worker_.expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(worker_.expired()) << "the worker did not end";
    }
    MediaControl* operator->() const { return control_.get(); }

private:
    std::shared_ptr<MediaControl> control_;
    std::weak_ptr<void> worker_;
};

// Waits for "init" before returning, so every step list in these tests starts with it and a later
// step cannot come before it.
Spawned spawn(Desk& desk) {
    auto ops = desk.ops();
    // The worker's ops hold this until the worker ends.
    auto token = std::make_shared<int>(0);
    // Wraps one op just to carry the token; the step is still recorded as before. The local token
    // goes when this function returns, and Spawned keeps only a weak pointer, so the ops alone
    // decide its lifetime.
    ops.clear_duck_ledger = [token, step = std::move(ops.clear_duck_ledger)] { step(); };
    auto control = MediaControl::spawn(std::move(ops));
    EXPECT_TRUE(control) << control.error().to_string();
    EXPECT_TRUE(desk.steps.wait_for("init"));
    return Spawned(*control, token);
}

TEST(MediaWorker, AskingForNothingQueuesNothing) {
    Desk desk;
    auto control = spawn(desk);
    // The first flag asks for players to be paused, the second for other audio to be lowered. With
    // neither, the call returns false and the epoch stays 0.
    EXPECT_FALSE(control->try_pause_for_dictation(false, false));
    EXPECT_EQ(control->current_pause_epoch(), 0u);
    control->try_resume_after_dictation();
    ASSERT_TRUE(desk.steps.wait_for("init"));
    // A step that must not happen cannot be waited for, so the worker gets 50 ms in which it could
    // wrongly take one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(desk.steps.count("pause_media"), 0u);
}

TEST(MediaWorker, PausesPlayersBeforeLoweringAndRestoresVolumesBeforePlaying) {
    Desk desk;
    auto control = spawn(desk);
    ASSERT_TRUE(control->try_pause_for_dictation(true, true));
    EXPECT_EQ(control->current_pause_epoch(), 1u);
    control->try_resume_after_dictation();
    ASSERT_TRUE(desk.steps.wait_for("sentinel_off"));
    // The sentinel goes on after both pause steps and off last of all. "settle:1" comes after
    // "unduck:1" has emptied the snapshot, so the worker must have kept the entries from before.
    EXPECT_EQ(desk.steps.all(), (std::vector<std::string>{
                                    "init", "pause_media", "duck", "sentinel_on", "unduck:1",
                                    "resume_media:1", "settle:1", "clear_ledger", "sentinel_off"}));
}

TEST(MediaWorker, ASecondPauseChangesNothingWhileTheFirstIsInEffect) {
    Desk desk;
    auto control = spawn(desk);
    ASSERT_TRUE(control->try_pause_for_dictation(true, false));
    // True here only says that the command was queued. The worker then skips it whole: no "duck"
    // appears, although this pause asks for one and the first did not.
    ASSERT_TRUE(control->try_pause_for_dictation(true, true));
    control->try_resume_after_dictation();
    ASSERT_TRUE(desk.steps.wait_for("sentinel_off"));
    // The unduck step is called even with nothing lowered, but settling and clearing the ledger
    // are left out.
    EXPECT_EQ(desk.steps.all(),
              (std::vector<std::string>{"init", "pause_media", "sentinel_on", "unduck:0",
                                        "resume_media:1", "sentinel_off"}));
}

// Polls the captured log, for paths where the worker records no step that wait_for could see.
bool logged(const test::LogCapture& logs, log::Level level, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!logs.has(level, text)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(MediaWorker, APauseThatFoundNothingLeavesNoTraceAndTheNextRunsInFull) {
    Desk desk;
    desk.players_playing = false;
    desk.streams_playing = false;
    auto control = spawn(desk);
    test::LogCapture logs;
    ASSERT_TRUE(control->try_pause_for_dictation(true, true));
    control->try_resume_after_dictation();
    // This line shows that the worker has finished both commands, so the counts below are final
    // and players_playing can be changed without a race.
    ASSERT_TRUE(
        logged(logs, log::Level::Debug, "Media control: Resume with empty snapshot \u2014 no-op"))
        << logs.dump();
    EXPECT_EQ(desk.steps.count("sentinel_on"), 0u);
    EXPECT_EQ(desk.steps.count("sentinel_off"), 0u);

    desk.players_playing = true;
    ASSERT_TRUE(control->try_pause_for_dictation(true, false));
    ASSERT_TRUE(desk.steps.wait_for("sentinel_on"));
    // The second "pause_media" proves that the empty pause did not count as being in effect;
    // otherwise this one would have been skipped.
    EXPECT_EQ(desk.steps.count("pause_media"), 2u);
}

TEST(MediaWorker, TheNinthCommandWhileBusyIsDroppedButStillCounted) {
    Desk desk;
    Gate gate;
    desk.pause_gate = &gate;
    auto control = spawn(desk);
    test::LogCapture logs;
    ASSERT_TRUE(control->try_pause_for_dictation(true, false));
    // The worker holds it, blocked: the queue is empty and takes eight.
    ASSERT_TRUE(desk.steps.wait_for("pause_entered"));
    // Seven resumes and the pause after them make eight. The first resume undoes the held pause,
    // without which the eighth command would be skipped as a second pause.
    for (int i = 0; i < 7; ++i) control->try_resume_after_dictation();
    ASSERT_TRUE(control->try_pause_for_dictation(false, true));  // the eighth
    const auto before = control->current_pause_epoch();
    EXPECT_FALSE(control->try_pause_for_dictation(true, true));
    // The epoch goes up even for a dropped pause, so a resume tagged before it still becomes
    // stale.
    EXPECT_EQ(control->current_pause_epoch(), before + 1);
    EXPECT_TRUE(logs.has(log::Level::Warn, "Media control queue full; pause not queued"))
        << logs.dump();
    control->try_resume_after_dictation();
    EXPECT_TRUE(logs.has(log::Level::Warn, "Media control queue full; resume not queued"));
    gate.open();
    EXPECT_TRUE(desk.steps.wait_for("duck"));  // the eighth ran after the gate opened
}

TEST(MediaWorker, AResumeTaggedBeforeANewerPauseIsStale) {
    Desk desk;
    auto control = spawn(desk);
    test::LogCapture logs;
    const auto epoch = control->current_pause_epoch();
    ASSERT_TRUE(control->try_pause_for_dictation(true, false));
    // The tag is 0 and the pause has moved the epoch to 1, so the call itself refuses and logs at
    // once. Nothing has to be waited for.
    EXPECT_FALSE(control->try_resume_for_epoch(epoch));
    EXPECT_TRUE(
        logs.has(log::Level::Debug, "Media control: skipping stale resume for epoch 0 (current 1)"))
        << logs.dump();
    EXPECT_TRUE(control->try_resume_for_epoch(control->current_pause_epoch()));
    EXPECT_TRUE(desk.steps.wait_for("sentinel_off"));
}

TEST(MediaWorker, ANewPauseStopsTheSettlingAndKeepsTheLedger) {
    Desk desk;
    desk.settle_waits_for_abort = true;
    auto control = spawn(desk);
    ASSERT_TRUE(control->try_pause_for_dictation(false, true));
    control->try_resume_after_dictation();
    ASSERT_TRUE(desk.steps.wait_for("settle:1"));
    // The worker is still inside the settle step, so this pause can only sit in the queue. Its
    // arrival has to make abort() true, or the step would run to its 20 s limit.
    ASSERT_TRUE(control->try_pause_for_dictation(false, true));
    ASSERT_TRUE(desk.steps.wait_for("settle-aborted"));
    EXPECT_EQ(desk.steps.count("clear_ledger"), 0u);
    // The queued pause then runs.
    EXPECT_TRUE(desk.steps.wait_for("duck", 2));
    EXPECT_TRUE(desk.steps.wait_for("sentinel_on", 2));
}

TEST(MediaWorker, StartupRestoreDiscardsAStoredPauseWithoutUndoingIt) {
    Desk desk;
    auto control = spawn(desk);
    ASSERT_TRUE(control->try_pause_for_dictation(true, true));
    control->request_startup_restore();
    ASSERT_TRUE(desk.steps.wait_for("sentinel_off"));
    control->try_resume_after_dictation();  // nothing is stored any more
    std::this_thread::sleep_for(50ms);
    const auto steps = desk.steps.all();
    // Neither "unduck" nor "resume_media" appears: the stored pause is dropped, and the later
    // resume finds nothing to undo.
    EXPECT_EQ(steps, (std::vector<std::string>{"init", "pause_media", "duck", "sentinel_on",
                                               "startup_restore", "sentinel_off"}));
}

// Calls MediaControl::spawn directly, because the handle must go in the middle of the test and not
// in Spawned's destructor.
TEST(MediaWorker, DroppingTheHandleDrainsTheQueueAndEndsTheWorker) {
    Desk desk;
    Gate gate;
    desk.pause_gate = &gate;
    auto ops = desk.ops();
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    ops.init_runtime = [alive, &desk] { desk.steps.add("init"); };
    auto control = MediaControl::spawn(std::move(ops));
    ASSERT_TRUE(control);
    // Drops the test's own reference, so watch expires only when the worker's ops are destroyed.
    alive.reset();
    ASSERT_TRUE((*control)->try_pause_for_dictation(true, false));
    (*control)->try_resume_after_dictation();
    // Resets the shared pointer inside the result. The gate is still shut, so the resume has to be
    // served after the handle is gone.
    control->reset();  // the handle goes while the worker is busy
    gate.open();
    EXPECT_TRUE(desk.steps.wait_for("sentinel_off"));  // the queued resume still ran
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired()) << "the worker did not end";
}

}  // namespace
}  // namespace orvel::media_control
