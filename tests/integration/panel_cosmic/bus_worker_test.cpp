// The applet's bus worker against the real panel service on a private
// session bus: attaching, the snapshot, the changes that follow, requests,
// the watch while the service is absent and the end of the bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>

#include "bus/requests.hpp"
#include "bus/types.hpp"
#include "bus/worker.hpp"
#include "logging/log.hpp"
#include "panel_bus/service.hpp"
#include "peers/panel_fixture.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

namespace pb = panel_cosmic::bus;
using namespace std::chrono_literals;

// The model's end of the worker's event queue.
class Events {
public:
    // Keeps only a reference, so the receiver must outlive this object and its calls.
    explicit Events(pb::EventReceiver& rx) : rx_(rx) {}
    std::optional<pb::BusEvent> next(std::chrono::milliseconds timeout = 10s) {
        // Fixed once, so wake-ups without an event cannot stretch the total wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::optional<pb::BusEvent> e;
            // The queue is tried before the clock is looked at, so an event already waiting is
            // returned even when the timeout is zero or used up.
            if (rx_.try_recv(e) == pb::EventReceiver::Status::Item) return e;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // This check also keeps a negative number from poll, which would take it as waiting
            // without end. A rest below one millisecond is cut to 0 and counts as expired.
            if (left <= 0ms) return std::nullopt;
            // The result of poll is not needed: readiness, timeout and an interrupting signal all
            // lead back to the queue and the deadline.
            pollfd p{rx_.fd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    // Skips events until one of type E arrives.
    template <class E>
    std::optional<E> next_of(std::chrono::milliseconds timeout = 10s) {
        // One deadline covers all skipped events, each wait getting only what is left. Skipped
        // events are gone for good, so a test must ask for events in the order they arrive.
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

// Standard output (where the applet logs) goes to a file while this lives.
class StdoutToFile {
public:
    explicit StdoutToFile(std::filesystem::path path) : path_(std::move(path)) {
        // Text buffered so far belongs to the old output and would otherwise land in the file.
        std::fflush(stdout);
        saved_ = ::dup(1);
        // Close-on-exec holds for this descriptor only; the duplicate placed on descriptor 1 does
        // not inherit it, so child processes keep a usable standard output.
        const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutToFile() {
        // Flushed while descriptor 1 is still the file; after the restore the rest would go to the
        // real output.
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    std::string text() const {
        // Output to a file is buffered in blocks, so without the flush the newest lines would be
        // missing from what is read.
        std::fflush(stdout);
        return read_file(path_);
    }
    bool wait_for(const std::string& part) const {
        // Reads the whole file again on each try, so a line written before the call is found too.
        return wait_until([&] { return text().find(part) != std::string::npos; }, 10s);
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// State and attempt differ from the defaults "Hidden" and 1, so a snapshot that was never filled
// cannot pass. One accent is in the oklch form to show that the mode list carries it unchanged.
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

// Adds the applet's worker to the service fixture. SetUp starts neither of them, so each test
// picks the order, including a worker that runs before there is a service.
class BusWorkerTest : public PanelBusTest {
protected:
    void SetUp() override {
        PanelBusTest::SetUp();
        // A function-local static, so the logger is installed once per process although SetUp runs
        // for each test.
        static const bool installed = panel_cosmic::logging::install(
            *panel_cosmic::logging::Filter::parse("orvel_panel_cosmic=debug"));
        (void)installed;
    }
    // Starts the worker and takes its Ready.
    void start_worker() {
        // The worker has to exist first: Events binds to the receiver inside it. Ready is expected
        // as the first event even without a service or a bus.
        worker.emplace();
        events.emplace(worker->events());
        auto first = events->next();
        ASSERT_TRUE(first);
        auto* ready = std::get_if<pb::ev::Ready>(&*first);
        ASSERT_NE(ready, nullptr) << "the first event is not Ready";
        requests = ready->requests;
    }
    void TearDown() override {
        // The worker is destroyed before the base class takes down what it is connected to.
        worker.reset();
        PanelBusTest::TearDown();
    }

    std::optional<pb::BusWorker> worker;
    std::optional<Events> events;
    // Filled from Ready. The tests send through a temporary copy of it, which feeds the same
    // queue.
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
    // ExpectedSecs and WaveformStyle are not set by dormant_with_modes(), so these two lines check
    // that properties left at their defaults are read as well.
    EXPECT_EQ(snap->snapshot.ExpectedSecs, 120u);
    EXPECT_EQ(snap->snapshot.WaveformStyle, "Ramp");
    EXPECT_EQ(snap->snapshot.ContextSources, (std::vector<std::string>{"clipboard", "window"}));
    ASSERT_EQ(snap->modes.size(), 2u);
    // The service's mode list, in its order, accents as the settings hold them.
    EXPECT_EQ(snap->modes[0], (pb::PanelMode{"default", "Plain", "oklch(0.7 0.1 250)"}));
    EXPECT_EQ(snap->modes[1], (pb::PanelMode{"email", "Email", "#aabbcc"}));

    BusClient observer;
    // Polled, because the worker announces its menu in its own time and the snapshot event does
    // not wait for this observer.
    EXPECT_TRUE(
        observer.pump_until([&] { return observer.get("AppletMenuReady") == "true"; }, 10s));
    EXPECT_EQ(observer.get("AppletConnected"), "true");
}

TEST_F(BusWorkerTest, ChangesFollowTheSnapshotInTheirOrder) {
    start_service(dormant_with_modes());
    start_worker();
    // Taking the snapshot first leaves only later changes in the queue.
    ASSERT_TRUE(events->next_of<pb::ev::Snapshot>());

    panel_bus::PanelUpdate recording;
    recording.state = "Recording";
    recording.level = 0.5;
    recording.session_kind = "command";
    panel->publish(recording);
    std::map<std::string, pb::Value> seen;
    // The three changes may come in one event or spread over several, so they are merged by name
    // until all are there; a later value replaces an earlier one.
    while (!(seen.contains("State") && seen.contains("Level") && seen.contains("SessionKind"))) {
        auto change = events->next_of<pb::ev::PropertiesChanged>();
        ASSERT_TRUE(change) << "missing changes";
        EXPECT_FALSE(change->changes.empty());
        for (auto& [k, v] : change->changes) seen[k] = v;
    }
    // The type is the D-Bus type character; a string is kept in text, a double in number.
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

    // An id with a space and an empty id are included to show that arguments arrive as they were
    // given. Comparing whole lists below checks the order of the calls too.
    for (pb::BusRequest r :
         {pb::BusRequest{pb::req::ToggleRecording{}}, pb::BusRequest{pb::req::SetActiveMode{"x y"}},
          pb::BusRequest{pb::req::SetActiveMode{""}}, pb::BusRequest{pb::req::OpenHealthFix{}},
          pb::BusRequest{pb::req::Quit{}}})
        ASSERT_TRUE(pb::RequestSender(requests).try_send(r));
    EXPECT_EQ(commands->take_actions(5, 10s),
              (std::vector<std::string>{"ToggleRecording", "SetActiveMode(x y)", "SetActiveMode()",
                                        "OpenHealthFix", "Quit"}));

    // This request has an answer, which comes back as an event of the worker instead of an action
    // on the service's side.
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::ListModes{}));
    auto modes = events->next_of<pb::ev::Modes>();
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->modes.size(), 2u);
}

TEST_F(BusWorkerTest, WhileTheServiceIsAbsentRequestsAreDroppedAndItsArrivalAttaches) {
    start_worker();
    // Nothing but Ready while nobody owns the name.
    EXPECT_FALSE(events->next(300ms));
    // A successful send means only that the queue took the request, not that a service received
    // it.
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::SetActiveMode{"email"}));
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::Quit{}));

    {
        // Limited to this block, so standard output is restored before the service starts.
        StdoutToFile log(env.root() / "applet-out.txt");
        ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::OpenMainWindow{}));
        // No activation file: the bus refuses the start and the watch goes on.
        EXPECT_TRUE(
            log.wait_for(" WARN orvel_panel_cosmic::bus: Open Orvel: could not start "
                         "org.orvel.Voice1: org.freedesktop.DBus.Error.ServiceUnknown: "))
            << log.text();
    }

    start_service(dormant_with_modes());
    auto snap = events->next_of<pb::ev::Snapshot>();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->snapshot.ModeId, "email");
    // A request sent after attaching arrives; the ones taken by the watch never do.
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::Cancel{}));
    // Had the earlier requests been kept, SetActiveMode(email) would come out first here instead
    // of Cancel.
    EXPECT_EQ(commands->take_actions(1, 10s), (std::vector<std::string>{"Cancel"}));
}

TEST_F(BusWorkerTest, TheBusGoingAwayEndsTheSessionWithDisconnected) {
    start_service(dormant_with_modes());
    start_worker();
    ASSERT_TRUE(events->next_of<pb::ev::Snapshot>());
    // Stops the bus itself, so unlike a service that merely leaves, there is nothing left to watch
    // for a return.
    bus->stop();
    EXPECT_TRUE(events->next_of<pb::ev::Disconnected>());
    // From now on every watch fails on the lost connection: no more events.
    EXPECT_FALSE(events->next(500ms));
}

// The service in a process of its own: it can leave the bus and come back,
// or be started by the bus from an activation file.
class ServiceProcessTest : public BusWorkerTest {
protected:
    std::filesystem::path program() const {
        return std::filesystem::path(ORVEL_BINARY_DIR) / "tests" / "orvel-panel-service-host";
    }
    // Dormant in the mode "Email", one of two modes.
    static std::string initial_state() {
        // Handed over as one command-line argument. It must stay free of single quotes, because
        // the activation file wraps it in them.
        return R"({"State":"Dormant","ModeId":"email","ModeName":"Email",)"
               R"("AccentColor":"#e0a030","Modes":[["default","Plain","#5a9ec4"],)"
               R"(["email","Email","#e0a030"]]})";
    }
    // Both ways of starting the service use this path, so service_commands() works for either.
    std::filesystem::path command_log() const { return env.root() / "service-commands.txt"; }
    // Returns once the name is owned, so a worker started afterwards finds the service at once.
    // The caller has to keep the returned object, which is its handle for stopping the process.
    PeerProcess run_service() {
        SpawnOptions spawn;
        spawn.log = env.logs_dir() / "panel-service.log";
        PeerProcess p({program().string(), "--log", command_log().string(), initial_state()},
                      spawn);
        // A fatal assertion is not possible in a function that returns a value; the service's log
        // is shown instead to explain the failure.
        EXPECT_TRUE(bus->wait_for_name("org.orvel.Voice1", 10s)) << read_file(spawn.log);
        return p;
    }
    // The bus looks for activation files in dbus-1/services below the user's data directory. It
    // splits Exec into arguments itself, and the single quotes keep the JSON with its double
    // quotes in one piece.
    void install_activation_file() {
        const auto dir = env.data_home() / "dbus-1" / "services";
        std::filesystem::create_directories(dir);
        write_file(dir / "org.orvel.Voice1.service",
                   "[D-BUS Service]\nName=org.orvel.Voice1\nExec=" + program().string() +
                       " --log " + command_log().string() + " '" + initial_state() + "'\n");
    }
    // "command Quit" becomes "Quit", the prefix being 8 characters long. AppletPresence lines are
    // left out because they come from attaching and detaching, not from a request under test.
    std::vector<std::string> service_commands() {
        std::vector<std::string> out;
        std::istringstream lines(read_file(command_log()));
        // The host's own lines are "ready" and "command <what>".
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("command ") && !line.starts_with("command AppletPresence"))
                out.push_back(line.substr(8));
        return out;
    }
};

TEST_F(ServiceProcessTest, AServiceThatLeavesEndsTheSessionAndItsReturnAttachesAgain) {
    auto service = run_service();
    start_worker();
    auto first = events->next_of<pb::ev::Snapshot>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->snapshot.ModeName, "Email");
    // Only the service leaves; the bus stays up, so the worker can go on watching for the name.
    service.stop();
    EXPECT_TRUE(events->next_of<pb::ev::Disconnected>());
    auto again = run_service();
    auto second = events->next_of<pb::ev::Snapshot>();
    ASSERT_TRUE(second) << "no new session after the service came back";
    EXPECT_EQ(second->modes.size(), 2u);
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::CopyLastTranscription{}));
    // The log is written by another process, so its first command has to be waited for before the
    // list is compared.
    EXPECT_TRUE(wait_until([&] { return !service_commands().empty(); }, 10s));
    EXPECT_EQ(service_commands(), (std::vector<std::string>{"CopyLastTranscription"}));
}

TEST_F(ServiceProcessTest, OpenMainWindowWhileAbsentStartsTheServiceByActivationOnly) {
    install_activation_file();
    start_worker();
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::ToggleRecording{}));
    // The wait gives the worker time to take the request and the bus time for an unwanted start,
    // which the next line would reveal.
    EXPECT_FALSE(events->next(300ms));
    EXPECT_FALSE(bus->name_has_owner("org.orvel.Voice1")) << "a plain request started the service";
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::OpenMainWindow{}));
    // A longer limit than usual, as the bus first has to start a process.
    auto snap = events->next_of<pb::ev::Snapshot>(20s);
    ASSERT_TRUE(snap) << "the activated service was not attached";
    EXPECT_EQ(snap->snapshot.ModeId, "email");
    // The start was the whole request: no OpenMainWindow call followed it,
    // and the request dropped before it was not replayed.
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::Quit{}));
    EXPECT_TRUE(wait_until([&] { return !service_commands().empty(); }, 10s));
    EXPECT_EQ(service_commands(), (std::vector<std::string>{"Quit"}));
}

TEST_F(ServiceProcessTest, OnlyTheAutoStartCallsLetTheBusStartTheService) {
    install_activation_file();
    // These calls go through a connection opened here, without a worker in between, so the flag on
    // the message alone decides about the start.
    auto stop = std::make_shared<pb::StopFlag>();
    auto conn = pb::BusConnection::open_session(stop);
    ASSERT_TRUE(conn) << conn.error().to_string();
    pb::ServiceProxy proxy{**conn};
    // These must come before the call with auto-start: once the service runs they would succeed
    // and prove nothing.
    for (const char* method : {"ToggleRecording", "ListModes", "Attach"}) {
        auto r = pb::call_no_autostart(proxy, method);
        ASSERT_FALSE(r) << method;
        EXPECT_NE(r.error().to_string().find("org.freedesktop.DBus.Error."), std::string::npos)
            << r.error().to_string();
    }
    EXPECT_FALSE(bus->name_has_owner("org.orvel.Voice1"));
    // The bus holds the message while it starts the service and then delivers it, so here, unlike
    // with the worker's OpenMainWindow, the call itself reaches the command log.
    auto opened = pb::call_with_autostart(proxy, "OpenHealthFix");
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_TRUE(bus->name_has_owner("org.orvel.Voice1"));
    EXPECT_TRUE(wait_until([&] { return !service_commands().empty(); }, 10s));
    EXPECT_EQ(service_commands(), (std::vector<std::string>{"OpenHealthFix"}));
}

TEST_F(BusWorkerTest, WithoutASessionBusTheWorkerSaysReadyAndWarns) {
    ScopedEnv no_bus;
    // Set before the worker starts, since that is when it looks for the bus. No socket exists at
    // this path, so connecting fails.
    no_bus.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    // Redirected before the worker starts, or its first warning could be missed.
    StdoutToFile log(env.root() / "applet-out.txt");
    start_worker();
    EXPECT_TRUE(log.wait_for(" WARN orvel_panel_cosmic::bus: session bus unavailable: "))
        << log.text();
    EXPECT_NE(log.text().find("; retrying"), std::string::npos) << log.text();
    EXPECT_FALSE(events->next(500ms)) << "no event after Ready while there is no bus";
    ASSERT_TRUE(pb::RequestSender(requests).try_send(pb::req::Cancel{}))
        << "requests wait in the queue meanwhile";
}

}  // namespace
}  // namespace orvel::test
