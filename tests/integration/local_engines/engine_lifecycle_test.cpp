// The engine manager with the stand-in engine as a real child process:
// command lines, one engine at a time, the watcher, failures and statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "engine_site.hpp"
#include "peers/captured_log.hpp"
#include "runtime/race.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::stt::testing {
namespace {

using Kind = ModelStatus::Kind;

// All the managers in these tests take their options from here, so a second manager built inside a
// test asks for a port of its own instead of sharing the fixture's.
ManagerOptions on_free_port() {
    ManagerOptions o;
    o.port = test::unused_loopback_port();
    return o;
}

// GoogleTest builds a new fixture object for each test, so statuses, downloads and files do not
// carry over. The manager exists before a test places any runtime or model, so it has to find them
// when it is called, not when it is constructed.
class EngineLifecycle : public ::testing::Test {
protected:
    // Declared before the manager, so it is constructed first and destroyed last: the manager
    // spends its whole life inside the isolated environment.
    test::IsolatedEnv env{"orvel-engine-life"};
    std::shared_ptr<LocalModelManager> manager =
        std::make_shared<LocalModelManager>(on_free_port());

    // GoogleTest calls this even after a failed ASSERT, and before the members are destroyed, so
    // engines are stopped while the isolated environment still exists.
    void TearDown() override { run(manager->stop_all_models()); }

    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns a pid. A missing engine is thus recorded as a failure under its model
    // id.
    pid_t pid_of(const std::string& id) {
        auto pid = run(manager->engine_pid(id));
        EXPECT_TRUE(pid) << id << " has no engine";
        return pid.value_or(-1);
    }
    // Polls, because an engine's death reaches the status some time after it happens. The result
    // is returned rather than asserted, so the caller can print the status it found instead.
    bool wait_status(const std::string& id, Kind kind, std::chrono::milliseconds limit) {
        return test::wait_until([&] { return manager->get_status(id).kind == kind; }, limit);
    }
    std::string port_text() const { return std::to_string(manager->port()); }
};

TEST_F(EngineLifecycle, SherpaModelsStartWithTheirExactCommandLine) {
    const fs::path exe = place_runtime("sherpa-onnx");
    const fs::path root = place_sensevoice();
    auto started = run(manager->start_model("sensevoice"));
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(manager->get_status("sensevoice"), ModelStatus::running());

    const pid_t pid = pid_of("sensevoice");
    // Comparing whole vectors fixes the order and the number of arguments too: one flag more,
    // fewer or moved fails the test. Each option and its value form a single "--name=value" string
    // here.
    EXPECT_EQ(cmdline_of(pid), (std::vector<std::string>{
                                   exe.string(),
                                   "--port=" + port_text(),
                                   "--tokens=" + (root / "tokens.txt").string(),
                                   "--sense-voice-model=" + (root / "model.int8.onnx").string(),
                                   "--sense-voice-use-itn=1",
                               }));
    // On Linux /proc/<pid>/cwd links to the process's working directory, which must be the folder
    // that holds the executable, not the one the test runs in.
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd"), exe.parent_path());
    // The stand-in takes the command line: it stays up and listens.
    ASSERT_TRUE(test::wait_until([&] { return port_open(manager->port()); }, 5s));
    EXPECT_TRUE(run(manager->engine_alive("sensevoice")));
}

TEST_F(EngineLifecycle, WhisperStartsWithModelAndPort) {
    const fs::path exe = place_runtime("whisper-cpp");
    const fs::path model = place_whisper_model();
    ASSERT_TRUE(run(manager->start_model("whisper_base")));
    // Unlike the sherpa-onnx command line, flag and value are separate arguments here, so the
    // vector has five entries.
    EXPECT_EQ(
        cmdline_of(pid_of("whisper_base")),
        (std::vector<std::string>{exe.string(), "--model", model.string(), "--port", port_text()}));
}

TEST_F(EngineLifecycle, TheEngineRunsWithoutTheProgramsArenaLimit) {
    // Both variables are set after the manager was built and before the start, so the child's
    // environment has to be taken from the program's state at the time of the start.
    env.set("MALLOC_ARENA_MAX", "2");
    env.set("ORVEL_ENGINE_ENV_MARK", "kept");
    place_runtime("whisper-cpp");
    place_whisper_model();
    ASSERT_TRUE(run(manager->start_model("whisper_base")));
    const auto vars = proc_strings_of(pid_of("whisper_base"), "environ");
    // The marker shows that the rest of the environment is inherited. Without this check, an
    // engine started with an empty environment would pass the loop below.
    EXPECT_NE(std::find(vars.begin(), vars.end(), "ORVEL_ENGINE_ENV_MARK=kept"), vars.end());
    // Matching up to the equals sign rejects the variable with any value, so giving the engine a
    // different limit would fail as well as passing on the "2".
    for (const auto& var : vars) EXPECT_FALSE(var.starts_with("MALLOC_ARENA_MAX=")) << var;
}

TEST_F(EngineLifecycle, AnEngineThatDiesShowsStoppedAndStartsAgain) {
    place_runtime("sherpa-onnx");
    place_sensevoice();
    // The captured log is one instance shared by the tests of this process, so it is emptied first
    // to make the count of exactly one line below meaningful.
    test::CapturedLog::instance().clear();
    ASSERT_TRUE(run(manager->start_model("sensevoice")));
    const pid_t first = pid_of("sensevoice");
    // SIGKILL cannot be caught, so the engine gets no chance to report anything, and the manager
    // has to notice the death by itself.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_TRUE(wait_status("sensevoice", Kind::Stopped, 1500ms))
        << status_name(manager->get_status("sensevoice").kind);
    // A killed child stays in the process table as a zombie until its parent waits for it, so a
    // Stopped status alone would not prove this.
    EXPECT_TRUE(test::process_gone(first)) << "the engine was reaped";
    EXPECT_EQ(
        test::CapturedLog::instance().count_starting_with("Sidecar terminated: killed by signal 9"),
        1u);
    EXPECT_FALSE(run(manager->engine_pid("sensevoice")));

    ASSERT_TRUE(run(manager->start_model("sensevoice")));
    EXPECT_NE(pid_of("sensevoice"), first);
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::Running);
}

TEST_F(EngineLifecycle, StartingOneModelStopsTheOther) {
    place_runtime("sherpa-onnx");
    place_runtime("whisper-cpp");
    place_sensevoice();
    place_whisper_model();
    ASSERT_TRUE(run(manager->start_model("sensevoice")));
    const pid_t a = pid_of("sensevoice");
    ASSERT_TRUE(run(manager->start_model("whisper_base")));
    // Nothing waits here: by the time the second start has returned, the first engine must already
    // be stopped, since both models are served on the manager's one port.
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::Stopped);
    EXPECT_TRUE(test::process_gone(a));
    EXPECT_FALSE(run(manager->engine_pid("sensevoice")));
    const pid_t b = pid_of("whisper_base");

    // Starting a running model keeps its engine, and still stops the rest.
    ASSERT_TRUE(run(manager->start_model("whisper_base")));
    EXPECT_EQ(pid_of("whisper_base"), b);
}

TEST_F(EngineLifecycle, ConcurrentStartsLeaveOneEngine) {
    place_runtime("sherpa-onnx");
    place_runtime("whisper-cpp");
    place_sensevoice();
    place_whisper_model();
    for (int round = 0; round < 3; ++round) {
        // Either start may win, and the loser may report an error or be stopped afterwards, so
        // both results are dropped and only the final state is judged. From the second round on,
        // an engine left by the previous round is running too.
        std::thread other([this] { (void)run(manager->start_model("whisper_base")); });
        (void)run(manager->start_model("sensevoice"));
        // Both starts must have returned before the statuses are read, or a start still in flight
        // could be mistaken for the outcome.
        other.join();
        const auto s = manager->get_status("sensevoice").kind;
        const auto w = manager->get_status("whisper_base").kind;
        // For two bools != is an exclusive or, so this fails when both models are Running and also
        // when neither is.
        EXPECT_TRUE((s == Kind::Running) != (w == Kind::Running))
            << status_name(s) << " / " << status_name(w);
        // Liveness is asked separately from the status, so a status that says Running over a dead
        // engine, or an engine left behind under a Stopped status, is noticed.
        const bool a = run(manager->engine_alive("sensevoice"));
        const bool b = run(manager->engine_alive("whisper_base"));
        EXPECT_TRUE(a != b) << "exactly one engine on the port";
    }
}

// The steps depend on their order: each adds one thing to what the last left behind, taking the
// same model from NotInstalled through Stopped and Error to Running.
TEST_F(EngineLifecycle, StartFailuresAndTheirStatuses) {
    // Not installed: nothing changes.
    auto missing = run(manager->start_model("sensevoice"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Model not installed");
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::NotInstalled);
    // An id the manager does not know gets the same status as a known model without files, not an
    // error.
    EXPECT_EQ(manager->get_status("no_such_model").kind, Kind::NotInstalled);

    place_sensevoice();
    // Only files were placed since the last check and no manager method was called, so the status
    // must follow what is on disk.
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::Stopped);
    auto no_runtime = run(manager->start_model("sensevoice"));
    ASSERT_FALSE(no_runtime);
    EXPECT_EQ(no_runtime.error().to_string(), "Install the runtime first");
    EXPECT_EQ(manager->get_status("sensevoice"), ModelStatus::error("Install the runtime first"));

    // A runtime that cannot be executed.
    const fs::path exe = place_runtime("sherpa-onnx");
    // Mode 0644 has no execute bit, which makes exec fail even for root. The runtime still counts
    // as installed, so the start gets past the check above and fails at the spawn.
    fs::permissions(exe, fs::perms(0644));
    auto refused = run(manager->start_model("sensevoice"));
    ASSERT_FALSE(refused);
    // Only the prefix is fixed, as the rest describes the particular failure. The status must then
    // carry the same full text the caller received.
    EXPECT_TRUE(refused.error().to_string().starts_with("Failed to spawn engine: "))
        << refused.error().to_string();
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::Error);
    EXPECT_EQ(manager->get_status("sensevoice").message, refused.error().to_string());

    // A stop without an engine leaves the Error alone; the next start tries again.
    EXPECT_TRUE(run(manager->stop_model("sensevoice")));
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::Error);
    fs::permissions(exe, fs::perms(0755));
    ASSERT_TRUE(run(manager->start_model("sensevoice")));
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::Running);
}

TEST_F(EngineLifecycle, ABrokenModelLayoutIsReported) {
    place_runtime("sherpa-onnx");
    // The model folder exists, so the failure is not "Model not installed", but neither it nor the
    // two empty subfolders holds a tokens.txt.
    fs::create_directories(data_dir() / "models/sensevoice/a");
    fs::create_directories(data_dir() / "models/sensevoice/b");
    auto r = run(manager->start_model("sensevoice"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Invalid model layout: Could not find tokens.txt in model directory or its subdir");
    EXPECT_EQ(manager->get_status("sensevoice").message, r.error().to_string());
}

TEST_F(EngineLifecycle, AnInterruptedStartDoesNotStayStarting) {
    place_runtime("sherpa-onnx");
    place_sensevoice();
    ManagerOptions o = on_free_port();
    // The hook and the test share this flag through the pointer, so the test can switch the delay
    // off after the hook has been moved into the manager.
    auto hold = std::make_shared<bool>(true);
    o.before_spawn = [hold](std::string) -> runtime::Task<void> {
        if (*hold) co_await runtime::sleep_for(30s);
    };
    auto held = std::make_shared<LocalModelManager>(std::move(o));
    // The manager is passed as a parameter because a coroutine copies its parameters into its own
    // frame, while a lambda's captures stay in the lambda object.
    auto attempt = [](std::shared_ptr<LocalModelManager> m) -> runtime::Task<bool> {
        // The hook sleeps for 30 s and the limit is 200 ms, so the start is cut off before the
        // engine is spawned.
        auto r = co_await runtime::with_timeout(200ms, m->start_model("sensevoice"));
        co_return r.has_value();
    };
    EXPECT_FALSE(run(attempt(held))) << "the start was cut off while in flight";
    EXPECT_EQ(held->get_status("sensevoice"), ModelStatus::error("Engine start was interrupted"));

    *hold = false;
    ASSERT_TRUE(run(held->start_model("sensevoice")));
    EXPECT_EQ(held->get_status("sensevoice").kind, Kind::Running);
    // TearDown stops only the fixture's manager, so this one has to be stopped here.
    run(held->stop_all_models());
}

TEST_F(EngineLifecycle, DeleteStopsTheEngineAndRemovesTheFiles) {
    place_runtime("sherpa-onnx");
    place_sensevoice();
    // A half-finished archive lies beside the model folder, not in it, so removing the folder
    // alone would leave it behind.
    test::write_file(data_dir() / "models/sherpa-onnx-sensevoice.tar.bz2.part", "half");
    ASSERT_TRUE(run(manager->start_model("sensevoice")));
    const pid_t pid = pid_of("sensevoice");
    ASSERT_TRUE(run(manager->delete_model("sensevoice")));
    EXPECT_TRUE(test::process_gone(pid));
    EXPECT_FALSE(fs::exists(data_dir() / "models/sensevoice"));
    EXPECT_FALSE(fs::exists(data_dir() / "models/sherpa-onnx-sensevoice.tar.bz2.part"));
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::NotInstalled);
    // A watcher waking after the delete must not bring back a Stopped.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(manager->get_status("sensevoice").kind, Kind::NotInstalled);

    // Joined to the models folder, this id would lead to the sidecars folder next to it. It must
    // be refused as unknown, with the installed runtime left in place.
    auto unknown = run(manager->delete_model("../sidecars"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Unknown model");
    EXPECT_TRUE(fs::exists(data_dir() / "sidecars/sherpa-onnx"));
}

TEST_F(EngineLifecycle, TheManagerTakesItsEnginesWithIt) {
    place_runtime("sherpa-onnx");
    place_sensevoice();
    // Kept outside the block because the manager can no longer be asked once it is gone.
    pid_t pid = -1;
    {
        auto local = std::make_shared<LocalModelManager>(on_free_port());
        ASSERT_TRUE(run(local->start_model("sensevoice")));
        pid = *run(local->engine_pid("sensevoice"));
    }
    // No stop was called: leaving the block drops the test's reference, and the engine must be
    // gone by then, without any waiting.
    EXPECT_TRUE(test::process_gone(pid));
}

TEST_F(EngineLifecycle, DownloadRegistryAndRuntimeStatuses) {
    auto token = manager->begin_download("model:sensevoice");
    ASSERT_TRUE(token);
    auto twice = manager->begin_download("model:sensevoice");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().to_string(), "already_downloading:model:sensevoice");
    manager->end_download("model:sensevoice");
    EXPECT_FALSE(token->is_cancelled()) << "ending a download does not stop it";
    // The entry was removed by end_download, so there is nothing left to abort and the call
    // returns false.
    EXPECT_FALSE(manager->abort_download("model:sensevoice"));

    EXPECT_EQ(LocalModelManager::dependent_model_ids_for("whisper-cpp"),
              std::vector<std::string>{"whisper_base"});
    EXPECT_EQ(LocalModelManager::dependent_model_ids_for("sherpa-onnx"),
              (std::vector<std::string>{"sensevoice", "parakeet_tdt_06b", "moonshine_small"}));
    EXPECT_TRUE(LocalModelManager::dependent_model_ids_for("../x").empty());

    EXPECT_TRUE(manager->active_dependent_model_ids("sherpa-onnx").empty());
    place_sensevoice();
    auto moon = manager->begin_download("model:moonshine_small");
    // A model counts as active when it is installed (sensevoice) or being downloaded
    // (moonshine_small). parakeet_tdt_06b is neither, so it is left out, and the order of the full
    // list is kept.
    EXPECT_EQ(manager->active_dependent_model_ids("sherpa-onnx"),
              (std::vector<std::string>{"sensevoice", "moonshine_small"}));

    auto sidecar = manager->begin_download("runtime:whisper-cpp");
    place_runtime("sherpa-onnx");
    const auto statuses = manager->runtime_statuses();
    ASSERT_EQ(statuses.size(), 2u);
    // Comparing the dumped text also fixes the order of the keys. "downloading" is false although
    // moonshine_small is being fetched: the flag follows the "runtime:" entry, not those of
    // dependent models.
    EXPECT_EQ(to_json(statuses[0]).dump(),
              R"({"sidecar_id":"sherpa-onnx","installed":true,"available_on_platform":true,)"
              R"("unavailable_reason":null,"dependent_model_ids":["sensevoice","parakeet_tdt_06b",)"
              R"("moonshine_small"],"downloading":false})");
    EXPECT_EQ(
        to_json(statuses[1]).dump(),
        R"({"sidecar_id":"whisper-cpp","installed":false,"available_on_platform":true,)"
        R"("unavailable_reason":null,"dependent_model_ids":["whisper_base"],"downloading":true})");
}

}  // namespace
}  // namespace orvel::stt::testing
