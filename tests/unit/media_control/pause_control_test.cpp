/*
 * Checks that a pause request taken by the control is followed by at most one resume, whichever
 * way the dictation ends. begin_media_pause_for_dictation asks the control for a pause and, if it
 * is taken, leaves an armed guard in the slot. Disarming empties the slot silently, for callers
 * that send the resume themselves, while destroying an armed guard sends it. RecordingControl
 * stores the requests as short strings, so the tests compare whole sequences and thereby the order
 * too.
 */
#include "media_control/pause_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::media_control {
namespace {

// Records the requests in order; a pause is refused while `queue_full`.
class RecordingControl : public MediaPauseControl {
public:
    bool try_pause_for_dictation(bool pause_players, bool duck_others) override {
        // With nothing asked for, the answer is false and nothing is recorded, even when the queue
        // is full, since this test comes first.
        if (!pause_players && !duck_others) return false;
        if (queue_full) {
            calls.push_back("pause refused");
            return false;
        }
        // The letters show which settings were on: players only gives "pause P-", ducking only
        // "pause -D", both "pause PD".
        calls.push_back(std::string("pause ") + (pause_players ? "P" : "-") +
                        (duck_others ? "D" : "-"));
        return true;
    }
    void try_resume_after_dictation() override { calls.push_back("resume"); }

    bool queue_full = false;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST(MediaDuckGuard, PairsOfPauseAndResume) {
    struct Case {
        const char* what;
        void (*run)(MediaDuckSlot&, std::shared_ptr<RecordingControl>&);
        Calls want;
        bool armed_after;
    };
    const Case cases[] = {
        {"both settings off: nothing, and a later disarm finds an empty slot",
         [](MediaDuckSlot& s, std::shared_ptr<RecordingControl>& c) {
             begin_media_pause_for_dictation(s, c, false, false);
             disarm_media_duck_guard(s);
         },
         {},
         false},
        {"start then the stop's disarm and own resume",
         [](MediaDuckSlot& s, std::shared_ptr<RecordingControl>& c) {
             begin_media_pause_for_dictation(s, c, true, false);
             disarm_media_duck_guard(s);
             // The guard was disarmed just before, so this is the only resume recorded; an armed
             // guard would add a second one.
             c->try_resume_after_dictation();
         },
         {"pause P-", "resume"},
         false},
        {"disarm twice: the second finds an empty slot",
         [](MediaDuckSlot& s, std::shared_ptr<RecordingControl>& c) {
             begin_media_pause_for_dictation(s, c, false, true);
             disarm_media_duck_guard(s);
             disarm_media_duck_guard(s);
         },
         {"pause -D"},
         false},
        {"second start while the first guard is armed",
         [](MediaDuckSlot& s, std::shared_ptr<RecordingControl>& c) {
             begin_media_pause_for_dictation(s, c, true, true);
             // The old guard's resume has to come before the new pause. Sent after it, the resume
             // would undo the pause just made.
             begin_media_pause_for_dictation(s, c, true, false);
         },
         {"pause PD", "resume", "pause P-"},
         true},
        {"pause not queued: the slot stays empty, no resume at the end",
         [](MediaDuckSlot& s, std::shared_ptr<RecordingControl>& c) {
             c->queue_full = true;
             begin_media_pause_for_dictation(s, c, true, true);
             disarm_media_duck_guard(s);
         },
         {"pause refused"},
         false},
        {"guard left armed: dropping the slot sends its one resume",
         [](MediaDuckSlot& s, std::shared_ptr<RecordingControl>& c) {
             begin_media_pause_for_dictation(s, c, true, false);
             // The first reset destroys the armed guard and sends the resume; the second finds an
             // empty optional and does nothing.
             s.guard.reset();
             s.guard.reset();
         },
         {"pause P-", "resume"},
         false},
    };
    for (const auto& c : cases) {
        auto control = std::make_shared<RecordingControl>();
        MediaDuckSlot slot;
        c.run(slot, control);
        // Compared while the slot is still alive, so in the case that ends armed, the resume sent
        // when the slot goes away is not part of the expected list.
        EXPECT_EQ(control->calls, c.want) << c.what;
        EXPECT_EQ(slot.guard.has_value() && slot.guard->armed(), c.armed_after) << c.what;
    }
}

TEST(MediaDuckGuard, ArmedGuardInDestroyedSlotResumesOnce) {
    auto control = std::make_shared<RecordingControl>();
    {
        MediaDuckSlot slot;
        begin_media_pause_for_dictation(slot, control, true, true);
    }
    EXPECT_EQ(control->calls, (Calls{"pause PD", "resume"}));
}

TEST(MediaDuckGuard, MovedGuardResumesOnlyOnce) {
    auto control = std::make_shared<RecordingControl>();
    {
        MediaDuckGuard a(control);
        MediaDuckGuard b(std::move(a));
        // This guard starts unarmed, so assigning over it owes no resume. Of the three guards
        // destroyed at the end of the scope, only the last owner sends one.
        MediaDuckGuard c(control, false);
        c = std::move(b);
    }
    EXPECT_EQ(control->calls, (Calls{"resume"}));
}

}  // namespace
}  // namespace orvel::media_control
