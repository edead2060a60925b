// The applet model's update: bus events, the popup, the capture clock, the
// animation tick and the requests the actions queue.
#include "app/model.hpp"

#include <gtest/gtest.h>

#include "bus/worker.hpp"
#include "logging/log.hpp"

namespace orvel::test {
namespace {

namespace app = panel_cosmic::app;
namespace bus = panel_cosmic::bus;
namespace tk = panel_cosmic::toolkit;
using std::chrono::seconds;

// Each test starts with a model that has already had its Ready event, while the fixture keeps the
// receiving end of the queue to see what the model asks for. Time is passed in as t0 plus an
// offset, so no test sleeps or depends on how fast it runs.
class ModelTest : public testing::Test {
protected:
    ModelTest() {
        // The model gets the sending half inside Ready and the fixture keeps the other half. If
        // the receiver were left local, it would die with the constructor and later requests would
        // find the queue closed.
        auto [tx, rx] = bus::channel<bus::BusRequest>(bus::kRequestCapacity);
        receiver = std::move(rx);
        app::update(m, app::msg::Bus{bus::ev::Ready{tx}}, t0);
    }
    // The methods of the requests queued so far.
    std::vector<std::string> sent() {
        // Reading drains the queue, so each call returns only what was queued since the previous
        // one. Tests use this to check a single step, or to throw away requests they don't care
        // about.
        std::vector<std::string> out;
        std::optional<bus::BusRequest> r;
        while (receiver.try_recv(r) == bus::RequestReceiver::Status::Item) {
            std::string name = bus::method_of(*r);
            // This request carries an argument worth checking, so it is added to the name: mode
            // "email" gives "SetActiveMode(email)".
            if (auto* set = std::get_if<bus::req::SetActiveMode>(&*r))
                name += "(" + set->mode_id + ")";
            out.push_back(name);
            r.reset();
        }
        return out;
    }
    // The offset counts from t0, not from the previous event. A call without one happens at t0
    // even after later events.
    tk::Task send(app::Message msg, seconds at = seconds(0)) {
        return app::update(m, std::move(msg), t0 + at);
    }
    // Wraps one property in a change event and hands back the task, so a test can see whether that
    // change opened the popup.
    tk::Task change(std::string property, bus::Value v, seconds at = seconds(0)) {
        bus::Changes c;
        c.emplace(std::move(property), std::move(v));
        return send(app::msg::Bus{bus::ev::PropertiesChanged{std::move(c)}}, at);
    }
    // The one mode in the list is why tests expect modes.size() to be 1 afterwards. The returned
    // task is discarded.
    void snapshot(std::string state, seconds at = seconds(0)) {
        bus::AppletSnapshot s;
        s.State = std::move(state);
        send(app::msg::Bus{bus::ev::Snapshot{s, {{"a", "A", "#111111"}}}}, at);
    }

    const app::MonoTime t0 = std::chrono::steady_clock::now();
    app::AppModel m = app::init(tk::Core{});
    bus::RequestReceiver receiver;
};

TEST_F(ModelTest, StartsOfflineWithTheDefaultSnapshot) {
    const auto fresh = app::init(tk::Core{});
    EXPECT_FALSE(fresh.online);
    EXPECT_FALSE(fresh.popup);
    EXPECT_FALSE(fresh.requests);
    EXPECT_EQ(fresh.snapshot, bus::AppletSnapshot{});
    EXPECT_EQ(fresh.snapshot.State, "Hidden");
}

TEST_F(ModelTest, ARequestBeforeReadyIsDroppedSilently) {
    auto fresh = app::init(tk::Core{});
    app::update(fresh, app::msg::ToggleRecording{}, t0);  // nothing to send it on; no crash
    EXPECT_FALSE(fresh.requests);
}

// The clock takes the time handed to update, here t0 + 5 s. The second snapshot is in a state that
// is not a capture, so it clears the clock instead of leaving the old start behind.
TEST_F(ModelTest, ASnapshotGoesOnlineAndStartsTheClockOnlyWhenCapturing) {
    snapshot("Recording", seconds(5));
    EXPECT_TRUE(m.online);
    EXPECT_EQ(m.record_start, t0 + seconds(5));
    EXPECT_EQ(m.modes.size(), 1u);
    EXPECT_TRUE(sent().empty());
    snapshot("CommandReview");
    EXPECT_FALSE(m.record_start);
    EXPECT_FALSE(m.popup) << "a snapshot never opens the popup";
}

// Only entering a capture sets the clock: it starts at 3 s, is still 3 s after the switch to
// Listening at 9 s, and is cleared at 10 s.
TEST_F(ModelTest, TheCaptureClockFollowsStateChanges) {
    snapshot("Processing");
    change("State", bus::Value::string("Recording"), seconds(3));
    EXPECT_EQ(m.record_start, t0 + seconds(3));
    change("State", bus::Value::string("Listening"), seconds(9));
    EXPECT_EQ(m.record_start, t0 + seconds(3)) << "Recording to Listening keeps the clock";
    change("State", bus::Value::string("Processing"), seconds(10));
    EXPECT_FALSE(m.record_start);
}

TEST_F(ModelTest, ModeIdChangesAskForModesAndCommandReviewOpensThePopupOnce) {
    snapshot("Dormant");
    change("ModeId", bus::Value::u32(3));  // any value type counts
    EXPECT_EQ(sent(), (std::vector<std::string>{"ListModes"}));

    // One event carries both changes, and both effects must come out of it: the request through
    // the queue and the popup through the returned task.
    bus::Changes both;
    both.emplace("ModeId", bus::Value::string("email"));
    both.emplace("State", bus::Value::string("CommandReview"));
    auto task = send(app::msg::Bus{bus::ev::PropertiesChanged{both}});
    // Must be an ASSERT, since std::get below throws when the task is of another kind.
    ASSERT_TRUE(std::holds_alternative<tk::task::CreatePopup>(task));
    const auto& popup = std::get<tk::task::CreatePopup>(task).settings;
    EXPECT_EQ(popup.min_width, 260);
    EXPECT_EQ(popup.max_width, 360);
    EXPECT_EQ(popup.min_height, 120);
    EXPECT_EQ(popup.max_height, 700);
    EXPECT_EQ(popup.parent, m.core.main_window);
    // The model stores the id when it hands out the task, so that a later PopupClosed can be
    // matched to this surface.
    EXPECT_EQ(m.popup, popup.id);
    // The earlier ListModes was already drained, so these two are both new: one for the ModeId
    // change and one for opening the popup.
    EXPECT_EQ(sent(), (std::vector<std::string>{"ListModes", "ListModes"}));

    // Still in review: no second opening.
    send(app::msg::PopupClosed{*m.popup});
    // State is still CommandReview while another property changes. Only the move into review opens
    // the popup; otherwise every later change would reopen one the user had closed.
    EXPECT_TRUE(
        std::holds_alternative<tk::task::None>(change("CommandName", bus::Value::string("x"))));
    EXPECT_FALSE(m.popup);
}

TEST_F(ModelTest, ChipClickStopsACaptureOrTogglesThePopup) {
    snapshot("Processing");
    auto open = send(app::msg::ChipClicked{});
    ASSERT_TRUE(std::holds_alternative<tk::task::CreatePopup>(open));
    EXPECT_EQ(sent(), (std::vector<std::string>{"ListModes"}));
    // The state change queues nothing itself, so the next sent() shows the click's request alone.
    change("State", bus::Value::string("Recording"));
    auto stop = send(app::msg::ChipClicked{});
    EXPECT_TRUE(std::holds_alternative<tk::task::None>(stop));
    EXPECT_TRUE(m.popup) << "the popup stays open";
    EXPECT_EQ(sent(), (std::vector<std::string>{"StopRecording"}));
    change("State", bus::Value::string("Dormant"));
    auto close = send(app::msg::ChipClicked{});
    ASSERT_TRUE(std::holds_alternative<tk::task::DestroyPopup>(close));
    EXPECT_FALSE(m.popup);
    // Opening asks for the modes, closing asks for nothing.
    EXPECT_TRUE(sent().empty());
}

TEST_F(ModelTest, ActionsSendTheirRequestAndMostCloseThePopup) {
    snapshot("Dormant");
    struct Case {
        app::Message message;
        const char* request;
        bool keeps_popup;
    };
    // Stopping, cancelling and toggling dictation leave the popup open; the other rows close it.
    const Case cases[] = {
        {app::msg::ToggleRecording{}, "ToggleRecording", false},
        {app::msg::StopRecording{}, "StopRecording", true},
        {app::msg::Cancel{}, "Cancel", true},
        {app::msg::ToggleDictation{}, "ToggleDictation", true},
        {app::msg::SetActiveMode{"email"}, "SetActiveMode(email)", false},
        {app::msg::OpenMainWindow{}, "OpenMainWindow", false},
        {app::msg::CopyLastTranscription{}, "CopyLastTranscription", false},
        {app::msg::AcceptCommandReview{}, "AcceptCommandReview", false},
        {app::msg::CopyCommandReview{}, "CopyCommandReview", false},
        {app::msg::DismissCommandReview{}, "DismissCommandReview", false},
        {app::msg::RetryPendingInjection{}, "RetryPendingInjection", false},
        {app::msg::RetranscribeLast{}, "RetranscribeLast", false},
        {app::msg::OpenHealthFix{}, "OpenHealthFix", false},
        {app::msg::Quit{}, "Quit", false},
    };
    for (const auto& c : cases) {
        // Toggling opens the popup only if it is closed, so each round has to end with it closed.
        send(app::msg::TogglePopup{});
        ASSERT_TRUE(m.popup);
        // Discards whatever opening the popup queued, so the comparison below sees only the
        // action's own request.
        sent();
        auto task = send(c.message);
        EXPECT_EQ(sent(), (std::vector<std::string>{c.request}));
        EXPECT_EQ(m.popup.has_value(), c.keeps_popup) << c.request;
        // Closing has to show in both places: the model forgets the id and the returned task
        // destroys the surface.
        EXPECT_EQ(std::holds_alternative<tk::task::DestroyPopup>(task), !c.keeps_popup)
            << c.request;
        // Closes the popup after the rows that keep it. Without this the next round's toggle would
        // close it and the ASSERT would fail.
        if (m.popup) send(app::msg::TogglePopup{});
    }
}

TEST_F(ModelTest, PopupClosedOnlyForgetsItsOwnSurface) {
    send(app::msg::TogglePopup{});
    const unsigned id = *m.popup;
    // A close event for some other surface, such as one replaced earlier, must not make the model
    // forget the popup it has now.
    send(app::msg::PopupClosed{id + 100});
    EXPECT_EQ(m.popup, id);
    send(app::msg::PopupClosed{id});
    EXPECT_FALSE(m.popup);
}

TEST_F(ModelTest, DisconnectedResetsTheStateButKeepsModesAndSender) {
    snapshot("Recording");
    send(app::msg::TogglePopup{});
    send(app::msg::Bus{bus::ev::Disconnected{}});
    EXPECT_FALSE(m.online);
    EXPECT_EQ(m.snapshot.State, "Hidden");
    EXPECT_FALSE(m.record_start);
    EXPECT_EQ(m.modes.size(), 1u);
    // The sender survives, so requests can be queued again without another Ready.
    EXPECT_TRUE(m.requests);
    EXPECT_TRUE(m.popup);
}

// Each tick covers 22% of the distance to the target. The target 1.7 is clamped to 1, so the level
// goes 0.22, then 0.22 + 0.22 * 0.78 = 0.3916. The target -3 is clamped to 0, which leaves 78% of
// the level after one more tick.
TEST_F(ModelTest, TicksAdvanceThePhaseAndEaseTheLevelTowardTheClampedTarget) {
    snapshot("Recording");
    change("Level", bus::Value::real(1.7));
    send(app::msg::Tick{});
    EXPECT_DOUBLE_EQ(m.level, 0.22);
    send(app::msg::Tick{});
    EXPECT_NEAR(m.level, 0.3916, 1e-12);
    EXPECT_FLOAT_EQ(m.phase, 0.087f + 0.087f);
    change("Level", bus::Value::real(-3));
    send(app::msg::Tick{});
    EXPECT_NEAR(m.level, 0.3916 * 0.78, 1e-12);
}

TEST_F(ModelTest, AClosedQueueDropsTheRequest) {
    // A function-local static is initialised once per process, so repeating the test does not
    // install the logger a second time.
    static const bool installed =
        panel_cosmic::logging::install(*panel_cosmic::logging::Filter::parse("warn"));
    (void)installed;
    // Assigning an empty receiver drops the real one, which closes the queue while the model still
    // holds its sender.
    receiver = bus::RequestReceiver{};
    testing::internal::CaptureStdout();
    send(app::msg::Cancel{});
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" WARN orvel_panel_cosmic::app: bus request dropped: send failed because "
                       "receiver is gone"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace orvel::test
