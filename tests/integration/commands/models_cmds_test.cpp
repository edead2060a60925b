// The model, engine and runtime commands as the settings window calls them:
// through the dispatcher, with a real application state whose engine manager
// downloads from a loopback site and runs the stand-in engine (on a port of
// its own, so tests run side by side).
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <set>

#include "../local_engines/engine_site.hpp"
#include "app/program_state.hpp"
#include "commands_fixture.hpp"
#include "peers/captured_log.hpp"
#include "runtime/process_memory.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/model_download.hpp"
#include "stt/local/sha256.hpp"

// A folder this program cannot read to the end cannot be made here for real
// (no FUSE, and root reads everything): while set, reading the folder named
// here fails with EIO once it has given its first real entry. Every other
// read goes through.
namespace {
// The replaced readdir has a fixed signature, so tests steer it through these globals. This flag
// is the switch and must be set last: a thread that reads it as true then also sees the folder
// name and the reset counters written before it.
std::atomic<bool> g_models_cmds_readdir_fault{false};
// Turns true once the named folder has given one real entry, and stays true until a test resets
// it. A second use without a reset would fail on the very first read.
std::atomic<bool> g_models_cmds_readdir_gave_entry{false};
// Counts the injected failures, so a test can prove that the code under test really ran into one.
std::atomic<int> g_models_cmds_readdir_failures{0};
// A plain buffer with no lock of its own: write it only while the fault flag is false. It must
// hold a resolved absolute path, because it is compared with what the kernel reports for an open
// descriptor.
char g_models_cmds_readdir_dir[4096] = {};
}  // namespace

// A definition in the test program is found before the C library's when the dynamic linker
// resolves the name, so directory reads that go through readdir land here. With the flag off it
// passes straight on to the real function.
extern "C" struct dirent* readdir(DIR* dir) {
    using Real = struct dirent* (*)(DIR*);
    // RTLD_NEXT looks for the next definition after this one, which is the library's. A plain call
    // to readdir would recurse into this function. The static is initialised once, even when
    // several threads arrive together.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "readdir"));
    if (g_models_cmds_readdir_fault.load()) {
        char link[64];
        char target[4096];
        // A DIR carries no path, so the folder is recognised by its descriptor: the link
        // /proc/self/fd/N resolves to the absolute path of the open folder.
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(dir));
        // readlink does not terminate its result, so one byte is kept back for the NUL written
        // below. If the link cannot be read, the call falls through to the real readdir.
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (std::strcmp(target, g_models_cmds_readdir_dir) == 0) {
                // A null return means either the end of the folder or an error, and errno is what
                // tells them apart. Without EIO the caller would take the cut for a normal end.
                if (g_models_cmds_readdir_gave_entry.load()) {
                    ++g_models_cmds_readdir_failures;
                    errno = EIO;
                    return nullptr;
                }
                struct dirent* entry = real(dir);
                // The entries "." and ".." do not count, as directory walkers skip them and they
                // may come at any position. Counting them could make the read fail before the
                // caller had seen a single real name.
                if (entry && std::strcmp(entry->d_name, ".") != 0 &&
                    std::strcmp(entry->d_name, "..") != 0)
                    g_models_cmds_readdir_gave_entry = true;
                return entry;
            }
        }
    }
    return real(dir);
}

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using stt::testing::EngineSite;
using stt::testing::kSenseVoicePath;
using stt::testing::kSherpaAssetPath;
using stt::testing::kWhisperAssetPath;
using stt::testing::kWhisperModelPath;
namespace fs = std::filesystem;

// Fixture that puts a real engine manager behind the dispatcher. The manager is shared between the
// application state and the test, so a test can issue a command and then look at the process id,
// port or download key directly. The site is declared before the manager and is therefore
// destroyed after the fixture's own reference to it.
class ModelCommands : public CommandsTest {
protected:
    EngineSite site;
    std::shared_ptr<stt::LocalModelManager> engines;

    // The base goes first, because start_with uses the app and the settings services inherited
    // from it.
    void SetUp() override {
        CommandsTest::SetUp();
        start_with(site.sources());
    }
    void TearDown() override {
        // The manager is null when the configuration failed to load, since start_with returns
        // before creating it. Engines are separate processes, so they are stopped explicitly
        // before the base takes its environment down.
        if (engines) stt::testing::run(engines->stop_all_models());
        CommandsTest::TearDown();
    }

    // Builds a manager for the given sources and registers a new state around it. A test may call
    // it again to change the sources: later commands then reach the new manager, while models and
    // runtimes already on disk stay. It returns void because the ASSERT macros need that, and a
    // failed one leaves just this function.
    void start_with(stt::DownloadSources sources) {
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager) << manager.error().message();
        stt::ManagerOptions options;
        options.port = unused_loopback_port();
        options.sources = std::move(sources);
        engines = std::make_shared<stt::LocalModelManager>(std::move(options));
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        parts.local_models = engines;
        parts.settings = settings_services;
        auto created = app::make_app_state(&app, std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        state = *created;
        app.set_state(state);
    }

    // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. After a
    // failed call the test therefore goes on and parses the error text.
    json status() {
        auto r = call("get_model_status");
        EXPECT_TRUE(r.ok) << r.text;
        return r.value();
    }
    // Converting to a string throws when the entry is missing or null, so an unknown id ends the
    // test instead of comparing as empty.
    std::string status_of(const std::string& id) { return status()[id]["status"]; }
    // Gives -1 when the model has no engine. Assert that the result is above 0 before passing it
    // to kill: kill(-1, ...) signals every process the user is allowed to signal.
    pid_t pid_of(const std::string& id) {
        return stt::testing::run(engines->engine_pid(id)).value_or(-1);
    }
    fs::path models_dir() const { return stt::testing::data_dir() / "models"; }
    // Names in the models folder other than installed models.
    std::set<std::string> leftovers() const {
        std::set<std::string> out;
        std::error_code ec;
        // With the error code overload a missing models folder yields an empty set instead of an
        // exception, so this also works before anything was downloaded.
        for (const auto& e : fs::directory_iterator(models_dir(), ec)) {
            const std::string name = e.path().filename().string();
            if (name.ends_with(".part") || name.starts_with(".") || name.ends_with(".tar.bz2"))
                out.insert(name);
        }
        return out;
    }
    // Folds outcome and text into one string, so a single comparison checks both. A command that
    // succeeds with null gives "<ok: null>", while one that fails gives its bare message, such as
    // "cancelled".
    static std::string err(const CallResult& r) { return r.ok ? "<ok: " + r.text + ">" : r.text; }
};

// The resident memory the kernel shows for a process, from its status file.
std::uint64_t vm_rss_bytes(pid_t pid) {
    const std::string text = read_file(fs::path("/proc") / std::to_string(pid) / "status");
    const auto at = text.find("VmRSS:");
    // A process that has ended but was not reaped has no such line, and counts as 0.
    if (at == std::string::npos) return 0;
    // Skips the six characters of "VmRSS:". The conversion then passes over the blanks and stops
    // at the unit, so "VmRSS:   5120 kB" gives 5120 * 1024 = 5242880 bytes.
    return std::stoull(text.substr(at + 6)) * 1024;
}

TEST_F(ModelCommands, StatusListsEveryKnownModelWithItsPresentation) {
    const json got = status();
    std::vector<std::string> ids;
    for (const auto& [id, entry] : got.items()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"moonshine_small", "parakeet_tdt_06b", "sensevoice",
                                             "whisper_base"}));
    // The whole entry is compared, so a field added, dropped or renamed fails here. Fields without
    // a value are sent as null and not left out.
    EXPECT_EQ(got["sensevoice"], json::parse(R"({"download_progress": null, "error": null,
        "installed": false, "label": "SenseVoice Small", "languages": "50+ languages",
        "quality": "Fast", "rss_bytes": null, "size_mb": 150, "status": "NotInstalled"})"));
    EXPECT_EQ(got["parakeet_tdt_06b"]["label"], "Parakeet TDT 0.6B");
    EXPECT_EQ(got["moonshine_small"]["quality"], "Fastest");
    EXPECT_EQ(got["whisper_base"]["size_mb"], 142);
    // The reply text itself keeps the lexical order of every object.
    const std::string text = call("get_model_status").text;
    // Order is checked on the raw text, because a parsed object may sort its keys itself and would
    // then say nothing about what was sent.
    EXPECT_LT(text.find("\"moonshine_small\""), text.find("\"whisper_base\""));
    EXPECT_LT(text.find("\"download_progress\""), text.find("\"status\""));

    // The files appear on disk without any command, and the next status already counts them:
    // installing does not have to go through the manager.
    stt::testing::place_sensevoice();
    EXPECT_EQ(status()["sensevoice"]["status"], "Stopped") << "installed but never started";
    EXPECT_EQ(status()["sensevoice"]["installed"], true);
}

TEST_F(ModelCommands, RunningEngineShowsItsRealMemoryAndAKillShowsStoppedWithinAPoll) {
    // Both parts are needed for a start: the runtime holds the engine program, the other its
    // model.
    stt::testing::place_runtime("sherpa-onnx");
    stt::testing::place_sensevoice();
    ASSERT_EQ(err(call("start_local_model", {{"modelId", "sensevoice"}})), "<ok: null>");
    const pid_t pid = pid_of("sensevoice");
    ASSERT_GT(pid, 0);
    // Once the stand-in has loaded its grammar it listens.
    ASSERT_TRUE(wait_until([&] { return stt::testing::port_open(engines->port()); }, 10s));

    const json running = status()["sensevoice"];
    EXPECT_EQ(running["status"], "Running");
    ASSERT_TRUE(running["rss_bytes"].is_number_unsigned()) << running.dump();
    // The two readings are taken one after the other and the process may grow or shrink in
    // between, so they need to agree within a factor of two. If the kernel says 8 MiB, values
    // between 4 and 16 MiB pass.
    const std::uint64_t shown = running["rss_bytes"];
    const std::uint64_t kernel = vm_rss_bytes(pid);
    EXPECT_GT(shown, 1u << 20) << "a real process holds more than a megabyte";
    EXPECT_GT(shown, kernel / 2);
    EXPECT_LT(shown, kernel * 2);
    // A model without an engine reports null, which the window can tell from a measured 0.
    EXPECT_TRUE(status()["whisper_base"]["rss_bytes"].is_null());

    // Killed from outside: the next poll of the window (every 2 s) shows it.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto killed_at = std::chrono::steady_clock::now();
    // The wait allows far more than the 2 seconds demanded below, so a slow detection fails with
    // the limit in the message and not as a bare timeout.
    ASSERT_TRUE(wait_until([&] { return status_of("sensevoice") == "Stopped"; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 2s);
    EXPECT_TRUE(status()["sensevoice"]["rss_bytes"].is_null());
}

TEST_F(ModelCommands, StartStopAndRestartTransitions) {
    stt::testing::place_runtime("sherpa-onnx");
    stt::testing::place_runtime("whisper-cpp");
    stt::testing::place_sensevoice();
    stt::testing::place_whisper_model();

    EXPECT_EQ(err(call("start_local_model", {{"modelId", "sensevoice"}})), "<ok: null>");
    EXPECT_EQ(status_of("sensevoice"), "Running");
    // Read the id now: after the restart the manager knows just the new engine, and the old one
    // could no longer be checked.
    const pid_t first = pid_of("sensevoice");

    EXPECT_EQ(err(call("restart_local_model", {{"modelId", "sensevoice"}})), "<ok: null>");
    EXPECT_EQ(status_of("sensevoice"), "Running");
    EXPECT_NE(pid_of("sensevoice"), first) << "a restart runs a new engine";
    EXPECT_TRUE(process_gone(first));

    // Another model's start stops this one: one engine on the port.
    const pid_t second = pid_of("sensevoice");
    // The two models run on different runtimes, so this shows that the limit of one engine holds
    // for the manager as a whole and not per runtime.
    EXPECT_EQ(err(call("start_local_model", {{"modelId", "whisper_base"}})), "<ok: null>");
    EXPECT_EQ(status_of("sensevoice"), "Stopped");
    EXPECT_EQ(status_of("whisper_base"), "Running");
    EXPECT_TRUE(process_gone(second));

    EXPECT_EQ(err(call("stop_local_model", {{"modelId", "whisper_base"}})), "<ok: null>");
    EXPECT_EQ(status_of("whisper_base"), "Stopped");
    EXPECT_EQ(err(call("stop_local_model", {{"modelId", "whisper_base"}})), "<ok: null>")
        << "stopping a stopped model is no error";
    // A restart of a stopped model is a plain start.
    EXPECT_EQ(err(call("restart_local_model", {{"modelId", "whisper_base"}})), "<ok: null>");
    EXPECT_EQ(status_of("whisper_base"), "Running");
    EXPECT_EQ(err(call("stop_all_local_models")), "<ok: null>");
    EXPECT_EQ(status_of("whisper_base"), "Stopped");
    EXPECT_EQ(status_of("sensevoice"), "Stopped");
    // Looks past the status text: the manager holds no process for the model any more.
    EXPECT_FALSE(stt::testing::run(engines->engine_pid("whisper_base")));
}

TEST_F(ModelCommands, StartFailuresReachTheWindowAndTheStatus) {
    // Neither the model nor the runtime is there, and the model is the one reported. This refusal
    // is not recorded as an error, so the status stays NotInstalled.
    EXPECT_EQ(err(call("start_local_model", {{"modelId", "sensevoice"}})), "Model not installed");
    EXPECT_EQ(status_of("sensevoice"), "NotInstalled");

    stt::testing::place_sensevoice();  // the runtime is missing
    EXPECT_EQ(err(call("start_local_model", {{"modelId", "sensevoice"}})),
              "Install the runtime first");
    // Both fields are taken from one reply, so they describe the same moment. Unlike the refusal
    // above, this failure is kept in the status, where a window that polls later can still find
    // it.
    const json entry = status()["sensevoice"];
    EXPECT_EQ(entry["status"], "Error");
    EXPECT_EQ(entry["error"], "Install the runtime first");
    // A stop without an engine leaves the error as it is.
    EXPECT_EQ(err(call("stop_local_model", {{"modelId", "sensevoice"}})), "<ok: null>");
    EXPECT_EQ(status()["sensevoice"]["error"], "Install the runtime first");
    // Without arguments the message names the key in the window's spelling, modelId, along with
    // the command.
    EXPECT_EQ(err(call("start_local_model")),
              "invalid args `modelId` for command `start_local_model`: command start_local_model "
              "missing required key modelId");
}

TEST_F(ModelCommands, RuntimeThenModelDownloadWithProgressAndStatus) {
    site.serve_all();
    // The site already serves everything, so the zero requests below prove a refusal and not a
    // fetch that failed.
    EXPECT_EQ(err(call("download_model", {{"modelType", "sensevoice"}})), "install_runtime_first");
    EXPECT_EQ(site.server.request_count(), 0u) << "refused before any network use";

    EXPECT_EQ(err(call("install_runtime", {{"sidecarId", "sherpa-onnx"}})), "<ok: null>");
    const auto runtime_events = app.events("sidecar-download-progress");
    // At least two events mean that progress was reported along the way, and not just at the end.
    ASSERT_GE(runtime_events.size(), 2u);
    EXPECT_EQ(runtime_events.back().payload["sidecar_id"], "sherpa-onnx");
    EXPECT_EQ(runtime_events.back().payload["percent"], 100.0);

    // Forgets the events of the first install, so the emptiness check below speaks for the second
    // one alone.
    app.clear();
    EXPECT_EQ(err(call("install_runtime", {{"sidecarId", "sherpa-onnx"}})), "<ok: null>");
    EXPECT_TRUE(app.events("sidecar-download-progress").empty()) << "already installed";

    EXPECT_EQ(err(call("download_model", {{"modelType", "sensevoice"}})), "<ok: null>");
    const auto model_events = app.events("model-download-progress");
    ASSERT_GE(model_events.size(), 2u);
    std::uint64_t last = 0;
    for (const auto& e : model_events) {
        EXPECT_EQ(e.payload["model_type"], "sensevoice");
        // The count must rise strictly, starting above 0: 4096 then 8192 passes, while 4096 twice
        // fails. The closing 100 percent event must therefore carry new bytes too.
        EXPECT_GT(e.payload["downloaded_bytes"].get<std::uint64_t>(), last);
        last = e.payload["downloaded_bytes"];
    }
    EXPECT_EQ(model_events.back().payload["percent"], 100.0);
    const json entry = status()["sensevoice"];
    EXPECT_EQ(entry["installed"], true);
    EXPECT_EQ(entry["status"], "Stopped");
    EXPECT_TRUE(leftovers().empty());

    const json runtimes = call("get_runtime_status").value();
    // The list has a fixed order, sherpa-onnx at 0 and whisper-cpp at 1. The runtime removal test
    // relies on index 1 as well.
    ASSERT_EQ(runtimes.size(), 2u);
    EXPECT_EQ(runtimes[0]["sidecar_id"], "sherpa-onnx");
    EXPECT_EQ(runtimes[0]["installed"], true);
    EXPECT_EQ(runtimes[0]["downloading"], false);
    EXPECT_EQ(runtimes[1], json::parse(R"({"sidecar_id": "whisper-cpp", "installed": false,
        "available_on_platform": true, "unavailable_reason": null,
        "dependent_model_ids": ["whisper_base"], "downloading": false})"));

    // The downloaded model starts and answers on its port.
    EXPECT_EQ(err(call("start_local_model", {{"modelId", "sensevoice"}})), "<ok: null>");
    EXPECT_TRUE(wait_until([&] { return stt::testing::port_open(engines->port()); }, 10s));

    // Taken with the engine running, so the repeated download is checked for two things at once:
    // no new request and no effect on the process.
    const std::size_t requests = site.server.request_count();
    EXPECT_EQ(err(call("download_model", {{"modelType", "sensevoice"}})), "<ok: null>");
    EXPECT_EQ(site.server.request_count(), requests) << "an installed model is not fetched again";
    EXPECT_EQ(status_of("sensevoice"), "Running") << "nor does its download touch its engine";
}

TEST_F(ModelCommands, CancelFiresTheTokenAndTheDownloadEndsItsOwnKey) {
    stt::testing::place_runtime("whisper-cpp");
    // A slow reply keeps the transfer in flight while the three cancels below are tried.
    site.server.on("GET", kWhisperModelPath, Reply::slow(std::string(4096, 'w'), 200, 50ms));
    // Sent without waiting, because the command does not answer until the download has ended. The
    // first progress event shows that bytes are arriving.
    auto pending = send("download_model", {{"modelType", "whisper_base"}});
    ASSERT_TRUE(wait_until([&] { return !app.events("model-download-progress").empty(); }, 10s));

    // The target is matched by exact case. A wrong target is an error, while a valid one with
    // nothing to cancel, as in the next call, answers false. Neither may disturb the running
    // download.
    EXPECT_EQ(err(call("cancel_download", {{"target", "Model"}, {"id", "whisper_base"}})),
              "Invalid target; use 'runtime' or 'model'");
    EXPECT_EQ(err(call("cancel_download", {{"target", "model"}, {"id", "sensevoice"}})),
              "<ok: false>");
    EXPECT_EQ(err(call("cancel_download", {{"target", "model"}, {"id", "whisper_base"}})),
              "<ok: true>");
    // Wait for the command's answer before looking at the folder. The cancel itself just fires the
    // token, and the partial file is removed as the download winds down.
    EXPECT_EQ(err(wait(pending)), "cancelled");
    EXPECT_TRUE(leftovers().empty()) << "the partial file is gone";
    EXPECT_FALSE(engines->is_downloading("model:whisper_base"));
    EXPECT_EQ(status()["whisper_base"]["installed"], false);

    // The key is free again at once: the next attempt installs the model.
    site.server.on("GET", kWhisperModelPath, EngineSite::in_pieces(whisper_model_asset()));
    // Runs with no pause after the cancelled attempt, so a key released late would show up as an
    // "already_downloading" refusal.
    EXPECT_EQ(err(call("download_model", {{"modelType", "whisper_base"}})), "<ok: null>");
    EXPECT_EQ(status()["whisper_base"]["installed"], true);
}

// Download again right after a cancel: the new attempt waits for the
// cancelled one to remove its files instead of being refused.
TEST_F(ModelCommands, ADownloadRightAfterACancelWaitsForTheCleanUpAndRuns) {
    // The runtime has to be there first, or the download would be refused before it ever came to
    // the key.
    stt::testing::place_runtime("whisper-cpp");
    site.server.on("GET", kWhisperModelPath, EngineSite::in_pieces(whisper_model_asset()));
    auto& log = CapturedLog::instance();
    log.clear();
    // The cancelled download, still winding down.
    auto winding = engines->begin_download("model:whisper_base");
    // The handle identifies this attempt and is needed to end it later. No transfer stands behind
    // it, so the test alone decides when the clean-up is over.
    ASSERT_TRUE(winding);
    // Cancelling does not release the key. From here until end_download the key is held by an
    // attempt that is already cancelled, which is the state this test needs.
    ASSERT_TRUE(engines->cancel_download("model:whisper_base"));
    // Has to be sent in the background: the command waits for a key that this thread holds, so a
    // blocking call would never get to the release below.
    auto again = send("download_model", {{"modelType", "whisper_base"}});
    // The log line is the sign that the new attempt has reached its wait. Releasing the key
    // earlier could let it start without waiting at all, and the test would prove nothing.
    ASSERT_TRUE(wait_until(
        [&] {
            return log.count_starting_with("Download model:whisper_base waits for the cancelled") >
                   0;
        },
        20s))
        << err(wait(again));
    engines->end_download("model:whisper_base", *winding);
    EXPECT_EQ(err(wait(again)), "<ok: null>");
    EXPECT_EQ(status()["whisper_base"]["installed"], true);
}

// A cancel while such an attempt still waits reaches it: the cancel says
// so, and the attempt ends as cancelled instead of downloading to the end
// once the old one has cleaned up. The same for an engine runtime.
TEST_F(ModelCommands, ACancelWhileADownloadWaitsForTheCleanUpEndsIt) {
    stt::testing::place_runtime("whisper-cpp");
    // Everything can be served, so a cancel that got lost would end in a successful install and
    // not in some other error.
    site.serve_all();
    // The key is the manager's name for the download, the kind and the id joined by a colon. The
    // last two fields are the arguments of the command and of the cancel that belongs to it.
    struct Case {
        std::string key, command;
        nlohmann::json args, cancel;
    };
    const Case cases[] = {
        {"model:whisper_base",
         "download_model",
         {{"modelType", "whisper_base"}},
         {{"target", "model"}, {"id", "whisper_base"}}},
        {"runtime:sherpa-onnx",
         "install_runtime",
         {{"sidecarId", "sherpa-onnx"}},
         {{"target", "runtime"}, {"id", "sherpa-onnx"}}},
    };
    auto& log = CapturedLog::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        log.clear();
        auto winding = engines->begin_download(c.key);
        ASSERT_TRUE(winding);
        ASSERT_TRUE(engines->cancel_download(c.key));
        auto again = send(c.command, c.args);
        ASSERT_TRUE(wait_until(
            [&] {
                return log.count_starting_with("Download " + c.key + " waits for the cancelled") >
                       0;
            },
            20s))
            << err(wait(again));
        // Answers true although the attempt holding the key was cancelled before: there is a
        // waiting attempt left to reach.
        EXPECT_EQ(err(call("cancel_download", c.cancel)), "<ok: true>");
        // Must come after the cancel. With the key released first, the waiting attempt could
        // already be downloading, and the cancel would hit a running transfer instead of a waiting
        // one.
        engines->end_download(c.key, *winding);
        EXPECT_EQ(err(wait(again)), "cancelled");
        EXPECT_FALSE(engines->is_downloading(c.key));
        EXPECT_TRUE(leftovers().empty());
    }
    EXPECT_EQ(status()["whisper_base"]["installed"], false);
}

// A stop that cannot signal the engine says so; its status is never made up.
TEST_F(ModelCommands, AStopThatCannotEndTheEngineFailsAndTheWatcherKeepsTheTruth) {
    site.serve_all();
    stt::testing::place_runtime("whisper-cpp");
    ASSERT_EQ(err(call("download_model", {{"modelType", "whisper_base"}})), "<ok: null>");
    ASSERT_EQ(err(call("start_local_model", {{"modelId", "whisper_base"}})), "<ok: null>");
    const pid_t pid = pid_of("whisper_base");
    ASSERT_GT(pid, 0);
    // Someone else ended and reaped it: there is nothing left to signal.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int ignored = 0;
    // Engines are children of the test process, so it can reap this one itself. A reaped process
    // id no longer exists, and the manager's own signal then has no target.
    ASSERT_EQ(::waitpid(pid, &ignored, 0), pid);
    // Just the prefix is compared, as the rest is the reason for the failure.
    const auto stopped = err(call("stop_local_model", {{"modelId", "whisper_base"}}));
    EXPECT_TRUE(stopped.starts_with("Failed to kill sidecar: ")) << stopped;
    // The failed stop does not set the status. It turns to Stopped once the manager notices by
    // itself that the process is gone, so this has to be polled.
    EXPECT_TRUE(wait_until([&] { return status()["whisper_base"]["status"] == "Stopped"; }, 20s))
        << status()["whisper_base"].dump();
}

// Leftovers that cannot all be listed are no failure of the delete.
TEST_F(ModelCommands, DeleteSucceedsWhenTheModelsFolderCannotBeReadToTheEnd) {
    site.serve_all();
    stt::testing::place_runtime("whisper-cpp");
    ASSERT_EQ(err(call("download_model", {{"modelType", "whisper_base"}})), "<ok: null>");
    // Gives the folder a real entry that remains when the model file is deleted. The fault strikes
    // after a first real entry, so an empty folder would never trigger it.
    write_file(models_dir() / "a-first-entry.txt", "x");
    // The readdir replacement compares with a path resolved by the kernel, so links and relative
    // parts have to be resolved here too, or nothing would match.
    const std::string dir = fs::canonical(models_dir()).string();
    // Strictly smaller, which leaves room for the NUL that strcpy adds.
    ASSERT_LT(dir.size(), sizeof g_models_cmds_readdir_dir);
    std::strcpy(g_models_cmds_readdir_dir, dir.c_str());
    g_models_cmds_readdir_gave_entry = false;
    g_models_cmds_readdir_failures = 0;
    // Armed last, when the name and both counters are in place, and around the one command under
    // test.
    g_models_cmds_readdir_fault = true;
    const auto deleted = err(call("delete_local_model", {{"modelId", "whisper_base"}}));
    // Disarmed before the checks, so that they and later tests read the folder normally again.
    g_models_cmds_readdir_fault = false;
    EXPECT_EQ(deleted, "<ok: null>");
    // Without this the test would also pass if the delete never listed the folder.
    EXPECT_GT(g_models_cmds_readdir_failures.load(), 0) << "the folder read was cut short";
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-whisper-base.bin"));
    EXPECT_EQ(status()["whisper_base"]["status"], "NotInstalled");
}

TEST_F(ModelCommands, ASecondDownloadOfTheSameKeyIsRefusedUntilTheFirstEnds) {
    stt::testing::place_runtime("whisper-cpp");
    site.server.on("GET", kWhisperModelPath, Reply::slow(std::string(4096, 'w'), 200, 50ms));
    auto first = send("download_model", {{"modelType", "whisper_base"}});
    // The first command runs in the background, so wait until it holds the key. Otherwise the
    // second call could take the key itself and be the one that downloads.
    ASSERT_TRUE(wait_until([&] { return engines->is_downloading("model:whisper_base"); }, 10s));
    EXPECT_EQ(err(call("download_model", {{"modelType", "whisper_base"}})),
              "already_downloading:model:whisper_base");
    // A cancelled download keeps its key until it has cleaned up, so no new
    // attempt can start over its partial file.
    EXPECT_TRUE(engines->cancel_download("model:whisper_base"));
    // By the time the command has answered, the key is free, which is why the next line needs no
    // polling.
    EXPECT_EQ(err(wait(first)), "cancelled");
    EXPECT_FALSE(engines->is_downloading("model:whisper_base"));
}

// Calls the download function directly, without a manager. No key keeps the two attempts apart
// here, so they really overlap on the same model.
TEST(ModelDownloadAttempts, EachAttemptHasItsOwnPartialFile) {
    IsolatedEnv env{"orvel-attempts"};
    EngineSite site;
    // The first request trickles, the second comes whole.
    std::atomic<int> seen{0};
    const std::string model = whisper_model_asset();
    site.server.on("GET", kWhisperModelPath, [&](const ReceivedRequest&) {
        // The increment returns the old value: the first request sees 0 and gets the slow reply,
        // later ones get the whole model in pieces. The pauses between pieces keep the second
        // attempt running while the first one cleans up.
        return seen++ == 0 ? Reply::slow(std::string(4096, 'x'), 200, 50ms)
                           : EngineSite::in_pieces(model, 4, 200ms);
    });
    runtime::CancellationToken first_token;
    stt::testing::EventLog first_events;
    // Set by the first attempt's first event, which is the signal that the second may begin.
    // Starting earlier could give the second attempt the slow reply.
    std::atomic<bool> second_started{false};
    first_events.on_event([&](std::size_t n) {
        if (n == 1) second_started = true;
    });
    std::promise<Result<fs::path>> first_done;
    // The lambda captures nothing and takes all it needs as parameters, because those live in the
    // coroutine's frame. Captures would live in the lambda object, a temporary that is gone when
    // the coroutine resumes. The promise is passed by reference and has to outlive the task, which
    // the wait on its future ensures.
    runtime::spawn(
        [](stt::EventSink sink, runtime::CancellationToken token, stt::DownloadSources sources,
           std::promise<Result<fs::path>>& out) -> runtime::Task<void> {
            auto pending = stt::download_model_with_progress(std::move(sink), "whisper_base",
                                                             std::move(token), std::move(sources));
            auto result = co_await std::move(pending);
            out.set_value(std::move(result));
        }(first_events.sink(), first_token, site.sources(), first_done),
        "first attempt");
    ASSERT_TRUE(wait_until([&] { return second_started.load(); }, 10s));
    // The second attempt runs while the first is cancelled and cleans up.
    stt::testing::EventLog second_events;
    // Cancels the first attempt as soon as the second has received data, so the first removes its
    // partial file while the second is still writing.
    second_events.on_event([&](std::size_t n) {
        if (n == 1) first_token.cancel();
    });
    auto second = stt::testing::run(stt::download_model_with_progress(
        second_events.sink(), "whisper_base", {}, site.sources()));
    // Blocks until the first attempt has finished its clean-up and delivered its result, so the
    // file compared below can no longer be touched by it.
    auto first = first_done.get_future().get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "cancelled");
    ASSERT_TRUE(second) << second.error().to_string();
    // Compared byte by byte: a shared partial file would show here as missing data or as the
    // filler of the first reply.
    EXPECT_EQ(read_file(*second), model);
}

TEST_F(ModelCommands, ATruncatedTransferOrABadChecksumInstallsNothing) {
    stt::testing::place_runtime("whisper-cpp");
    stt::testing::place_runtime("sherpa-onnx");
    const fs::path old_root = stt::testing::place_sensevoice();
    // Remembered to show at the end that the failed downloads left another model's files alone.
    const std::string old_tokens = read_file(old_root / "tokens.txt");

    // Announces a whole model and breaks off half way.
    const std::string asset = whisper_model_asset();
    Reply cut = Reply::stream({{asset.substr(0, asset.size() / 2), 0ms}});
    // The full length is announced but half is sent: for a model of 1000 bytes, 500 arrive and the
    // connection ends. The shortfall has to be treated as an error and not as a short but finished
    // file.
    cut.content_length = asset.size();
    site.server.on("GET", kWhisperModelPath, cut);
    const auto truncated = call("download_model", {{"modelType", "whisper_base"}});
    ASSERT_FALSE(truncated.ok);
    EXPECT_TRUE(truncated.text.starts_with("Stream error: ")) << truncated.text;
    EXPECT_EQ(status()["whisper_base"]["installed"], false);
    EXPECT_TRUE(leftovers().empty());

    // A complete transfer whose digest is not the pinned one.
    auto pinned = site.sources();
    // 64 characters are the length of a SHA-256 digest in hex, so the value has the right form and
    // fails on its content.
    pinned.pinned_sha256["whisper_base"] = std::string(64, '0');
    // The sources are handed over when a manager is created, so new ones need a new manager. The
    // runtimes and the model placed above are on disk and carry over.
    start_with(pinned);
    site.server.on("GET", kWhisperModelPath, EngineSite::in_pieces(asset));
    const auto mismatch = call("download_model", {{"modelType", "whisper_base"}});
    EXPECT_EQ(err(mismatch), "SHA-256 mismatch: expected " + std::string(64, '0') + ", got " +
                                 stt::sha256_hex(asset));
    EXPECT_EQ(status()["whisper_base"]["installed"], false);
    EXPECT_TRUE(leftovers().empty());

    // The model installed before is untouched by either failure.
    EXPECT_EQ(read_file(old_root / "tokens.txt"), old_tokens);
    EXPECT_EQ(status()["sensevoice"]["installed"], true);
    // Goes further than the file comparison: the older model still starts.
    EXPECT_EQ(err(call("start_local_model", {{"modelId", "sensevoice"}})), "<ok: null>");
}

TEST_F(ModelCommands, DeleteStopsTheEngineRemovesTheFilesAndADownloadRecordsStopped) {
    site.serve_all();
    stt::testing::place_runtime("whisper-cpp");
    ASSERT_EQ(err(call("download_model", {{"modelType", "whisper_base"}})), "<ok: null>");
    ASSERT_EQ(err(call("start_local_model", {{"modelId", "whisper_base"}})), "<ok: null>");
    const pid_t pid = pid_of("whisper_base");
    // An interrupted earlier attempt left a partial file behind.
    write_file(models_dir() / "ggml-whisper-base.bin.0123abcd4567.part", "stale");

    // One command has three effects checked below: the engine ends, the model file goes, and so
    // does the partial file, whose random middle part means it has to be found by listing the
    // folder.
    EXPECT_EQ(err(call("delete_local_model", {{"modelId", "whisper_base"}})), "<ok: null>");
    EXPECT_TRUE(process_gone(pid));
    // The engine was ended by the delete itself, so no error may remain in the entry.
    EXPECT_EQ(status()["whisper_base"], json::parse(R"({"download_progress": null, "error": null,
        "installed": false, "label": "Whisper Base", "languages": "99+ languages",
        "quality": "Good quality", "rss_bytes": null, "size_mb": 142, "status": "NotInstalled"})"));
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-whisper-base.bin"));
    EXPECT_TRUE(leftovers().empty());

    // Downloaded again: installed and stopped, not shown as absent.
    ASSERT_EQ(err(call("download_model", {{"modelType", "whisper_base"}})), "<ok: null>");
    EXPECT_EQ(status()["whisper_base"]["installed"], true);
    EXPECT_EQ(status()["whisper_base"]["status"], "Stopped");

    // An id that is not in the table is an error, while a known model that is not installed is
    // deleted without complaint.
    EXPECT_EQ(err(call("delete_local_model", {{"modelId", "nope"}})), "Unknown model");
    EXPECT_EQ(err(call("delete_local_model", {{"modelId", "moonshine_small"}})), "<ok: null>")
        << "a model never downloaded";
    EXPECT_EQ(status_of("moonshine_small"), "NotInstalled");
}

TEST_F(ModelCommands, RuntimeRemovalRefusalsAndIdsOutsideTheTable) {
    site.serve_all();
    stt::testing::place_runtime("sherpa-onnx");
    stt::testing::place_runtime("whisper-cpp");
    stt::testing::place_sensevoice();
    // An empty folder is enough for this model to count as installed and to hold its runtime in
    // place.
    fs::create_directories(models_dir() / "moonshine_small");

    // The blocking models follow the colon, separated by commas. They do not come in alphabetical
    // order, so the text depends on the order in which the models are kept.
    EXPECT_EQ(err(call("uninstall_runtime", {{"sidecarId", "sherpa-onnx"}})),
              "remove_models_first:sensevoice,moonshine_small");
    // This command takes a model id and finds the runtime through it, while uninstall_runtime
    // takes the runtime's own id. That is why an unknown id is an error here but not in the loop
    // below.
    EXPECT_EQ(err(call("uninstall_sidecar", {{"modelId", "nope"}})), "No engine for model nope");
    // whisper_base is not installed: its runtime goes.
    EXPECT_EQ(err(call("uninstall_sidecar", {{"modelId", "whisper_base"}})), "<ok: null>");
    EXPECT_FALSE(stt::sidecar_is_installed("whisper-cpp"));
    EXPECT_EQ(err(call("uninstall_runtime", {{"sidecarId", "whisper-cpp"}})), "<ok: null>")
        << "a runtime that is not installed";

    // Ids that are no runtime never reach a path, however they are written.
    const fs::path sidecars = stt::testing::data_dir() / "sidecars";
    // Covers the empty id, relative and absolute paths, a path that leads back to the parent
    // folder, and a known id in the wrong case. Removing any of them does nothing and succeeds,
    // installing is refused, and the two checks after the loop show that no folder was touched.
    for (const char* id : {"", ".", "..", "../models", "sherpa-onnx/..", "/tmp", "SHERPA-ONNX"}) {
        EXPECT_EQ(err(call("uninstall_runtime", {{"sidecarId", id}})), "<ok: null>") << id;
        EXPECT_EQ(err(call("install_runtime", {{"sidecarId", id}})),
                  "Engine not available on this platform")
            << id;
    }
    EXPECT_TRUE(fs::exists(models_dir() / "moonshine_small"));
    EXPECT_TRUE(fs::exists(sidecars / "sherpa-onnx"));

    // While a runtime downloads, it cannot be removed, nor downloaded twice.
    EXPECT_EQ(err(call("delete_local_model", {{"modelId", "sensevoice"}})), "<ok: null>");
    // Together with the delete above this clears both models that held sherpa-onnx, so its removal
    // at the end is accepted.
    fs::remove_all(models_dir() / "moonshine_small");
    site.server.on("GET", kWhisperAssetPath, Reply::slow(std::string(4096, 'r'), 200, 50ms));
    auto install = send("install_runtime", {{"sidecarId", "whisper-cpp"}});
    // The install has to hold its key before the refusals can be tested, or the second install
    // could be the one that starts.
    ASSERT_TRUE(wait_until([&] { return engines->is_downloading("runtime:whisper-cpp"); }, 10s));
    EXPECT_EQ(err(call("install_runtime", {{"sidecarId", "whisper-cpp"}})),
              "already_downloading:runtime:whisper-cpp");
    EXPECT_EQ(err(call("uninstall_sidecar", {{"modelId", "whisper_base"}})), "runtime_downloading");
    EXPECT_EQ(call("get_runtime_status").value()[1]["downloading"], true);
    EXPECT_EQ(err(call("cancel_download", {{"target", "runtime"}, {"id", "whisper-cpp"}})),
              "<ok: true>");
    EXPECT_EQ(err(wait(install)), "cancelled");
    // Checked after the install has answered, since the runtime counts as downloading until its
    // key is released.
    EXPECT_EQ(call("get_runtime_status").value()[1]["downloading"], false);
    // The sherpa runtime has no active models left now.
    EXPECT_EQ(err(call("uninstall_runtime", {{"sidecarId", "sherpa-onnx"}})), "<ok: null>");
    EXPECT_FALSE(fs::exists(sidecars / "sherpa-onnx"));
}

TEST_F(ModelCommands, SmallQuestionsAboutModels) {
    EXPECT_EQ(err(call("is_sidecar_available_for_model", {{"modelId", "whisper_base"}})),
              "<ok: true>");
    // An id without a local engine is answered with false and not with an error.
    EXPECT_EQ(err(call("is_sidecar_available_for_model", {{"modelId", "gpt-4o"}})), "<ok: false>");
    EXPECT_EQ(err(call("is_sidecar_installed_for_model", {{"modelId", "sensevoice"}})),
              "<ok: false>");
    stt::testing::place_runtime("sherpa-onnx");
    // Just the runtime was added and the model itself is still absent, so the answer depends on
    // the runtime alone.
    EXPECT_EQ(err(call("is_sidecar_installed_for_model", {{"modelId", "sensevoice"}})),
              "<ok: true>");
    const json check = call("check_model_requirements", {{"modelId", "gpt-4o"}}).value();
    EXPECT_EQ(check, json::parse(R"({"can_run": true, "reason": null})"));
    // The same reply as raw text, which also fixes the order of the keys and the compact form.
    EXPECT_EQ(call("check_model_requirements", {{"modelId", "gpt-4o"}}).text,
              R"({"can_run":true,"reason":null})");
    const auto catalog = call("get_model_catalog");
    ASSERT_TRUE(catalog.ok);
    // The catalog is longer than the status list: it has 10 entries, against the four local models
    // that get_model_status reports.
    EXPECT_EQ(catalog.value().size(), 10u);
}

}  // namespace
}  // namespace orvel::test
