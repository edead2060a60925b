// The key listener on a real X server: Xvfb with RECORD and XTEST, openbox,
// and xdotool pressing the keys as a user would.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hotkey/x11_record.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"
#include "unit/hotkey/hotkey_state.hpp"

namespace orvel::hotkey::testing {
namespace {

using K = KeyName;
using Names = std::vector<std::string>;

// One event as the listener thread got it. The time is read in the callback, not taken from the X
// server, so a gap between two of these is the gap the listener itself experienced.
struct Seen {
    KeyEventType type;
    Key key;
    Clock::time_point at;
};

// The display serves the whole suite, while the recorder, its thread and the list of seen events
// belong to one test. The tests press keys through xdotool, and the thread both notes each event
// and feeds it to the hotkey code, so a test can compare what arrived with what fired.
class X11Listener : public HotkeyState {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-x11-hotkeys");
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
    }
    static void TearDownTestSuite() {
        // The display was built from the environment, so it goes first.
        delete display_;
        delete env_;
    }

    void SetUp() override {
        HotkeyState::SetUp();
        auto recorder = X11KeyRecorder::open(display_->display());
        ASSERT_TRUE(recorder) << recorder.error().to_string();
        recorder_ = std::move(*recorder);
        // Recording is on once a key typed now shows up.
        thread_ = std::thread([this] {
            // Stored before recording starts, so it is set by the time an event can be handled;
            // tests compare it with the thread a callback ran on.
            listener_thread_ = std::this_thread::get_id();
            auto done = recorder_->run([this](KeyEventType type, const Key& key) {
                {
                    // The event is noted before it is handled, so whatever it fires finds it
                    // already in the list. The lock ends with this block, so hotkey callbacks do
                    // not run with the mutex held.
                    std::lock_guard lock(mutex_);
                    seen_.push_back({type, key, Clock::now()});
                }
                handle_key_event(type, key);
            });
            if (!done) ADD_FAILURE() << done.error().to_string();
        });
        // A key typed before recording is on leaves no event, so F12 is typed again on each poll
        // until something is seen.
        ASSERT_TRUE(test::wait_until(
            [&] {
                xdotool({"key", "F12"});
                return !seen().empty();
            },
            10s, 100ms));
        // The wait can end on the press of F12 with its release still on the way; settling first
        // keeps that release out of the cleared list.
        settle();
        clear_seen();
    }

    void TearDown() override {
        // Keys go up first, while the recorder still runs: the display outlives the test, and a
        // key left down by a failed assertion would be held in the next one.
        xdotool({"keyup", "ctrl", "super", "shift", "alt", "space", "t"});
        // run() holds the thread until it is told to stop, so the stop comes before the join, and
        // the recorder is destroyed only once the thread no longer uses it. Both checks cover a
        // SetUp that failed to open the recorder.
        if (recorder_) recorder_->stop();
        if (thread_.joinable()) thread_.join();
        recorder_.reset();
        HotkeyState::TearDown();
    }

    static void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto r = test::run_command(args, 10s);
        // A fatal assertion here leaves only this helper; the calling test goes on to its next
        // line.
        ASSERT_TRUE(r.ok()) << r.describe();
    }

    // Returns a copy, so callers can loop over it without the lock while the listener keeps adding
    // events.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear_seen() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    // Looks at everything since the last clear_seen(), so an older event of the same kind
    // satisfies it at once.
    bool wait_seen(KeyEventType type, K key) {
        return test::wait_until(
            [&] {
                for (const auto& s : seen())
                    if (s.type == type && s.key == Key::named(key)) return true;
                return false;
            },
            5s);
    }
    // When the listener saw the event (the last one of that kind).
    Clock::time_point seen_at(KeyEventType type, K key) const {
        // Stays at the clock's epoch when no such event was seen, which would make a difference
        // meaningless; wait for the event first.
        Clock::time_point at{};
        for (const auto& s : seen())
            if (s.type == type && s.key == Key::named(key)) at = s.at;
        return at;
    }

    static test::IsolatedEnv* env_;
    static test::XvfbDisplay* display_;
    std::unique_ptr<X11KeyRecorder> recorder_;
    std::thread thread_;
    std::atomic<std::thread::id> listener_thread_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

test::IsolatedEnv* X11Listener::env_ = nullptr;
test::XvfbDisplay* X11Listener::display_ = nullptr;

TEST_F(X11Listener, NamesTheKeysItRecords) {
    xdotool({"key", "a", "1", "Escape", "Return", "space", "Super_L", "Control_R", "Alt_L",
             "Shift_L", "Page_Up", "Up", "F5", "grave", "Tab", "BackSpace", "Delete"});
    // Delete is typed last, so its release means the keys before it have been recorded too.
    ASSERT_TRUE(wait_seen(KeyEventType::Release, K::Delete));
    std::vector<Key> pressed;
    for (const auto& s : seen())
        if (s.type == KeyEventType::Press) pressed.push_back(s.key);
    const std::vector<Key> expected = {Key::named(K::A),
                                       Key::named(K::Num1),
                                       Key::named(K::Escape),
                                       Key::named(K::Return),
                                       Key::named(K::Space),
                                       Key::named(K::MetaLeft),
                                       Key::named(K::ControlRight),
                                       Key::named(K::Alt),
                                       Key::named(K::ShiftLeft),
                                       Key::named(K::PageUp),
                                       Key::named(K::UpArrow),
                                       Key::named(K::F5),
                                       Key::named(K::BackQuote),
                                       Key::named(K::Tab),
                                       Key::named(K::Backspace),
                                       Key::named(K::Delete)};
    // In this order (xdotool may add a modifier press of its own in between).
    std::size_t next = 0;
    // Matches in order and skips extras: for A, ShiftLeft, Num1 the index goes 1, 1, 2. If it
    // stops short, it points at the first key not found.
    for (const auto& key : pressed)
        if (next < expected.size() && key == expected[next]) ++next;
    EXPECT_EQ(next, expected.size())
        << "missing from the second " << (next < expected.size() ? key_debug(expected[next]) : "");
    EXPECT_EQ(get_modifier_state(), (ModifierState{false, false, false, false}));
}

TEST_F(X11Listener, AChordFiresAtOnceWhenNoLongerChordExists) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true, true));
    apply_registrations(std::move(list));
    xdotool({"keydown", "ctrl", "super"});
    ASSERT_TRUE(rec->wait_for("hold:press"));
    // The same thread means the callback ran inside handle_key_event, with no delayed activation
    // in between.
    EXPECT_EQ(rec->fired()[0].thread, listener_thread_.load());
    xdotool({"keyup", "super", "ctrl"});
    EXPECT_TRUE(rec->wait_for("hold:release"));
    EXPECT_FALSE(hotkey_active().load());
}

TEST_F(X11Listener, AChordWaitsNinetyMillisecondsOnlyWhenALongerChordIsRegistered) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true, true));
    list.push_back(registration("ask-orvel", "ctrl+meta+shift", rec));
    apply_registrations(std::move(list));

    xdotool({"keydown", "ctrl", "super"});
    ASSERT_TRUE(rec->wait_for("hold:press"));
    const auto fired = rec->fired()[0];
    // Super completes the chord, and its time is noted before the event is handled, so the
    // measured gap includes the whole wait.
    EXPECT_GE(fired.at - seen_at(KeyEventType::Press, K::MetaLeft),
              std::chrono::milliseconds(kDelayedActivationMs));
    EXPECT_NE(fired.thread, listener_thread_.load());
    xdotool({"keyup", "super", "ctrl"});
    ASSERT_TRUE(rec->wait_for("hold:release"));

    // Building up the longer chord within the wait fires only the longer one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        settle();
        rec->clear();
        clear_seen();
        xdotool({"keydown", "ctrl", "super", "shift"});
        ASSERT_TRUE(wait_seen(KeyEventType::Press, K::ShiftLeft));
        // Measured at the listener, as xdotool's own pace varies. A gap of 20 ms is judged; one of
        // 70 ms is discarded, since the shorter chord might rightly fire when Shift comes that
        // close to 90 ms.
        const auto gap =
            seen_at(KeyEventType::Press, K::ShiftLeft) - seen_at(KeyEventType::Press, K::MetaLeft);
        ASSERT_TRUE(rec->wait_for("ask-orvel:press"));
        settle();
        // Released before the gap is judged, so a retry starts with no key down.
        xdotool({"keyup", "shift", "super", "ctrl"});
        if (gap >= 60ms) continue;  // too slow to say anything about the 90 ms wait
        EXPECT_EQ(rec->count("hold:press"), 0u) << "the shorter chord fired as well";
        return;
    }
    GTEST_SKIP() << "xdotool never pressed the keys within 60 ms";
}

TEST_F(X11Listener, AFortyMillisecondBounceGivesNoRelease) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true, true));
    apply_registrations(std::move(list));
    for (int attempt = 0; attempt < 5; ++attempt) {
        // For a retry: an attempt that was too slow leaves both keys down.
        xdotool({"keyup", "super", "ctrl"});
        settle();
        rec->clear();
        xdotool({"keydown", "ctrl", "super"});
        ASSERT_TRUE(rec->wait_for("hold:press"));
        // Drops the first press of Super, which would otherwise satisfy the wait below before the
        // bounce had happened.
        clear_seen();
        // One xdotool call does the sleep as well, so starting a second process does not lengthen
        // the bounce.
        xdotool({"keyup", "super", "sleep", "0.04", "keydown", "super"});
        ASSERT_TRUE(wait_seen(KeyEventType::Press, K::MetaLeft));
        const auto gap =
            seen_at(KeyEventType::Press, K::MetaLeft) - seen_at(KeyEventType::Release, K::MetaLeft);
        settle();
        if (gap >= 55ms) continue;  // the bounce reached the listener too late to count
        EXPECT_EQ(rec->count("hold:release"), 0u) << "a 40 ms bounce released the chord";
        xdotool({"keyup", "super"});
        EXPECT_TRUE(rec->wait_for("hold:release"));
        return;
    }
    GTEST_SKIP() << "the bounce never reached the listener within 55 ms";
}

TEST_F(X11Listener, ATypedShortcutCancelsAHeldModifierChord) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true, true));
    apply_registrations(std::move(list));
    xdotool({"keydown", "ctrl", "super"});
    ASSERT_TRUE(rec->wait_for("hold:press"));
    xdotool({"key", "t"});
    EXPECT_TRUE(rec->wait_for("hold:cancel"));
    xdotool({"keyup", "super", "ctrl"});
    settle();
    // Comparing the whole list also shows that letting go after a cancel adds no release.
    EXPECT_EQ(rec->names(), (Names{"hold:press", "hold:cancel"}));
}

TEST_F(X11Listener, AChordWithAKeyReleasesWithTheKey) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+alt+space", rec, true));
    apply_registrations(std::move(list));
    xdotool({"keydown", "ctrl", "alt", "space"});
    ASSERT_TRUE(rec->wait_for("hold:press"));
    xdotool({"keyup", "ctrl"});
    // The listener must have heard Ctrl go up before the absence of a release says anything.
    ASSERT_TRUE(wait_seen(KeyEventType::Release, K::ControlLeft));
    settle();
    EXPECT_EQ(rec->count("hold:release"), 0u);
    xdotool({"keyup", "space", "alt"});
    EXPECT_TRUE(rec->wait_for("hold:release"));
}

// The server repeats a held key (a window gets a release and a press with
// one time for each repeat); xev's window shows the repeats, and the hold
// stays held through them.
TEST_F(X11Listener, AHeldChordStaysHeldThroughTheServersAutorepeat) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+alt+space", rec, true));
    apply_registrations(std::move(list));
    const auto witness_log = env_->root() / "xev-repeat.log";
    test::SpawnOptions options;
    options.log = witness_log;
    test::PeerProcess witness({"xev", "-name", "orvel-repeat-witness", "-event", "keyboard"},
                              options);
    // The window needs the focus to be sent the key events it logs.
    xdotool({"search", "--sync", "--name", "orvel-repeat-witness", "windowactivate", "--sync"});
    // Repeats soon and often, so the hold lasts only a moment; put back after.
    auto fast = test::run_command({"xset", "r", "rate", "150", "40"}, 10s);
    ASSERT_TRUE(fast.ok()) << fast.describe();
    // Its destructor runs on a failed assertion too, so the shared server does not keep the fast
    // repeat for later tests.
    struct RateBack {
        ~RateBack() { (void)test::run_command({"xset", "r", "rate", "660", "25"}, 10s); }
    } rate_back;

    xdotool({"keydown", "ctrl", "alt", "space"});
    ASSERT_TRUE(rec->wait_for("hold:press"));
    // The press and at least three repeats reached the window.
    const bool repeated = test::wait_until(
        [&] {
            const auto log = test::read_file(witness_log);
            std::size_t n = 0;
            for (auto at = log.find("keysym 0x20, space"); at != std::string::npos;
                 at = log.find("keysym 0x20, space", at + 1))
                ++n;
            // One press plus a release and a press for each of three repeats: 1 + 3 * 2 = 7 lines
            // naming the key.
            return n >= 7;
        },
        30s, 50ms);
    ASSERT_TRUE(repeated) << test::read_file(witness_log);
    // Another key ends the repeats; once its release is heard, so is all before it.
    xdotool({"key", "F12"});
    ASSERT_TRUE(wait_seen(KeyEventType::Release, K::F12));
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));
    // Space is still physically down here, so a release of it in the list could only come from a
    // repeat.
    for (const auto& s : seen())
        EXPECT_FALSE(s.type == KeyEventType::Release && s.key == Key::named(K::Space))
            << "a repeat of the held key came through as its release";

    xdotool({"keyup", "space", "alt", "ctrl"});
    EXPECT_TRUE(rec->wait_for("hold:release"));
    EXPECT_EQ(rec->names(), (Names{"hold:press", "hold:release"}));
}

TEST(X11KeyRecorder, NoDisplayIsAnError) {
    // The display is named outright, so the result does not depend on the environment or on the
    // suite's server.
    auto recorder = X11KeyRecorder::open(std::string(":9371"));
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().to_string(), "cannot open the X display");
}

}  // namespace
}  // namespace orvel::hotkey::testing
