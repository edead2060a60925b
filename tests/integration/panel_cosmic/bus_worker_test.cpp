// The applet's bus worker against the real panel service on a private
// session bus: attaching, the snapshot, the changes that follow, requests,
// the watch while the service is absent and the end of the bus.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>

#include "bus/types.hpp"
#include "bus/worker.hpp"
#include "logging/log.hpp"
#include "panel_bus/service.hpp"
#include "peers/panel_fixture.hpp"

namespace orvel::test {
namespace {

namespace pb = panel_cosmic::bus;
using namespace std::chrono_literals;

// The model's end of the worker's event queue.
class Events {
public:
    explicit Events(pb::EventReceiver& rx) : rx_(rx) {}
    std::optional<pb::BusEvent> next(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::optional<pb::BusEvent> e;
            if (rx_.try_recv(e) == pb::EventReceiver::Status::Item) return e;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{rx_.fd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    // Skips events until one of type E arrives.
    template <class E>
    std::optional<E> next_of(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!e) break;
            if (auto* hit = std::get_if<E>(&*e)) return std::move(*hit);
        }
        return std::nullopt;
    }

private:
    pb::EventReceiver& rx_;
};

panel_bus::PanelSnapshot dormant_with_modes() {
    panel_bus::PanelSnapshot s;
    s.state = "Dormant";
    s.mode_id = "email";
    s.mode_name = "Email";
    s.accent_color = "#aabbcc";
    s.attempt = 3;
    s.context_sources = {"clipboard", "window"};
    s.modes = {{"default", "Plain", "oklch(0.7 0.1 250)"}, {"email", "Email", "#aabbcc"}};
    return s;
}

class BusWorkerTest : public PanelBusTest {
protected:
    // The applets' commands, without the presence notes Attach and Detach make.
    std::vector<std::string> wait_commands(std::size_t n) {
        std::vector<std::string> got;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            commands->wait_count(1, 100ms);
            for (auto& c : commands->take())
                if (!c.starts_with("AppletPresence")) got.push_back(c);
        }
        return got;
    }

    void SetUp() override {
        PanelBusTest::SetUp();
        static const bool installed = panel_cosmic::logging::install(
            *panel_cosmic::logging::Filter::parse("orvel_panel_cosmic=debug"));
        (void)installed;
    }
    // Starts the worker and takes its Ready.
    void start_worker() {
        worker.emplace();
        events.emplace(worker->events());
        auto first = events->next();
        ASSERT_TRUE(first);
        auto* ready = std::get_if<pb::ev::Ready>(&*first);
        ASSERT_NE(ready, nullptr) << "the first event is not Ready";
        requests = ready->requests;
    }
    void TearDown() override {
        worker.reset();
        PanelBusTest::TearDown();
    }

    std::optional<pb::BusWorker> worker;
    std::optional<Events> events;
    pb::RequestSender requests;
};

TEST_F(BusWorkerTest, AttachesReadsTheWholeStateAndAnnouncesItsMenu) {
    start_service(dormant_with_modes());
    start_worker();
    auto snap = events->next_of<pb::ev::Snapshot>();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->snapshot.State, "Dormant");
    EXPECT_EQ(snap->snapshot.ModeId, "email");
    EXPECT_EQ(snap->snapshot.ModeName, "Email");
    EXPECT_EQ(snap->snapshot.AccentColor, "#aabbcc");
    EXPECT_EQ(snap->snapshot.Attempt, 3u);
    EXPECT_EQ(snap->snapshot.ExpectedSecs, 120u);
    EXPECT_EQ(snap->snapshot.WaveformStyle, "Ramp");
    EXPECT_EQ(snap->snapshot.ContextSources, (std::vector<std::string>{"clipboard", "window"}));
    ASSERT_EQ(snap->modes.size(), 2u);
    // The service's mode list, in its order, accents as the settings hold them.
    EXPECT_EQ(snap->modes[0], (pb::PanelMode{"default", "Plain", "oklch(0.7 0.1 250)"}));
    EXPECT_EQ(snap->modes[1], (pb::PanelMode{"email", "Email", "#aabbcc"}));

    BusClient observer;
    EXPECT_TRUE(
        observer.pump_until([&] { return observer.get("AppletMenuReady") == "true"; }, 10s));
    EXPECT_EQ(observer.get("AppletConnected"), "true");
}

TEST_F(BusWorkerTest, ChangesFollowTheSnapshotInTheirOrder) {
    start_service(dormant_with_modes());
    start_worker();
    ASSERT_TRUE(events->next_of<pb::ev::Snapshot>());

    panel_bus::PanelUpdate recording;
    recording.state = "Recording";
    recording.level = 0.5;
    recording.session_kind = "command";
    panel->publish(recording);
    std::map<std::string, pb::Value> seen;
    while (!(seen.contains("State") && seen.contains("Level") && seen.contains("SessionKind"))) {
        auto change = events->next_of<pb::ev::PropertiesChanged>();
        ASSERT_TRUE(change) << "missing changes";
        EXPECT_FALSE(change->changes.empty());
        for (auto& [k, v] : change->changes) seen[k] = v;
    }
    EXPECT_EQ(seen["State"].type, 's');
    EXPECT_EQ(seen["State"].text, "Recording");
    EXPECT_EQ(seen["Level"].type, 'd');
    EXPECT_DOUBLE_EQ(seen["Level"].number, 0.5);
    EXPECT_EQ(seen["SessionKind"].text, "command");
}

TEST_F(BusWorkerTest, RequestsBecomeTheirMethodCalls) {
    start_service(dormant_with_modes());
    start_worker();
    ASSERT_TRUE(events->next_of<pb::ev::Snapshot>());

    for (pb::BusRequest r :
         {pb::BusRequest{pb::req::ToggleRecording{}}, pb::BusRequest{pb::req::SetActiveMode{"x y"}},
          pb::BusRequest{pb::req::SetActiveMode{""}}, pb::BusRequest{pb::req::OpenHealthFix{}},
          pb::BusRequest{pb::req::Quit{}}})
        ASSERT_TRUE(pb::RequestSender(requests).try_send(r));
    EXPECT_EQ(wait_commands(5),
              (std::vector<std::string>{"ToggleRecording", "SetActiveMode(x y)", "SetActiveMode()",
                                        "OpenHealthFix", "Quit"}));

    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::ListModes{}));
    auto modes = events->next_of<pb::ev::Modes>();
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->modes.size(), 2u);
}

TEST_F(BusWorkerTest, WhileTheServiceIsAbsentRequestsAreDroppedAndItsArrivalAttaches) {
    start_worker();
    // Nothing but Ready while nobody owns the name.
    EXPECT_FALSE(events->next(300ms));
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::SetActiveMode{"email"}));
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::Quit{}));

    testing::internal::CaptureStdout();
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::OpenMainWindow{}));
    // No activation file: the bus refuses the start and the watch goes on.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string out;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        if (out.find("Open Orvel: could not start org.orvel.Voice1: ") != std::string::npos) break;
        testing::internal::CaptureStdout();
    }
    EXPECT_NE(out.find(" WARN orvel_panel_cosmic::bus: Open Orvel: could not start "
                       "org.orvel.Voice1: org.freedesktop.DBus.Error.ServiceUnknown: "),
              std::string::npos)
        << out;

    start_service(dormant_with_modes());
    auto snap = events->next_of<pb::ev::Snapshot>();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->snapshot.ModeId, "email");
    // A request sent after attaching arrives; the ones taken by the watch never do.
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::Cancel{}));
    EXPECT_EQ(wait_commands(1), (std::vector<std::string>{"Cancel"}));
}

TEST_F(BusWorkerTest, TheBusGoingAwayEndsTheSessionWithDisconnected) {
    start_service(dormant_with_modes());
    start_worker();
    ASSERT_TRUE(events->next_of<pb::ev::Snapshot>());
    bus->stop();
    EXPECT_TRUE(events->next_of<pb::ev::Disconnected>());
    // From now on every watch fails on the lost connection: no more events.
    EXPECT_FALSE(events->next(500ms));
}

}  // namespace
}  // namespace orvel::test
