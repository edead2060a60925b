#pragma once
// The local engine manager: the engine child processes, the status of every
// local model, and the registry of running model and runtime downloads with
// their cancel tokens. One engine runs at a time, on 127.0.0.1 at the
// manager's port: starting a model stops every other one. Starts are
// serialised; a watcher task per engine notices when it ends.
//
// Lock order: the lifecycle lock (starts, deletes), then the processes lock,
// then the statuses lock. The downloads lock is never held with another.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"
#include "stt/local/download_sources.hpp"
#include "stt/local/model_store.hpp"

namespace orvel::stt {

inline constexpr std::string_view kLifecycleLogTarget = "orvel_voice::stt::lifecycle";

struct ModelStatus {
    enum class Kind { NotInstalled, Stopped, Starting, Running, Error };
    Kind kind = Kind::NotInstalled;
    std::string message;  // Error only

    static ModelStatus not_installed() { return {Kind::NotInstalled, {}}; }
    static ModelStatus stopped() { return {Kind::Stopped, {}}; }
    static ModelStatus starting() { return {Kind::Starting, {}}; }
    static ModelStatus running() { return {Kind::Running, {}}; }
    static ModelStatus error(std::string message) { return {Kind::Error, std::move(message)}; }

    bool operator==(const ModelStatus&) const = default;
};

// "NotInstalled", "Stopped", "Starting", "Running", "Error".
std::string_view status_name(ModelStatus::Kind kind);

struct RuntimeStatus {
    std::string sidecar_id;
    bool installed = false;
    bool available_on_platform = false;
    std::optional<std::string> unavailable_reason;
    std::vector<std::string> dependent_model_ids;
    bool downloading = false;
};

// {"sidecar_id", "installed", "available_on_platform", "unavailable_reason",
//  "dependent_model_ids", "downloading"}, in that order.
nlohmann::ordered_json to_json(const RuntimeStatus& status);

struct ManagerOptions {
    std::uint16_t port = kEnginePort;
    DownloadSources sources;
    // Awaited right before an engine is spawned, with the model id; lets a
    // test hold a start in flight. Empty in the program.
    std::function<runtime::Task<void>(std::string)> before_spawn;
};

class LocalModelManager {
public:
    explicit LocalModelManager(ManagerOptions options = {});
    ~LocalModelManager();  // kills and reaps every engine
    LocalModelManager(const LocalModelManager&) = delete;
    LocalModelManager& operator=(const LocalModelManager&) = delete;

    std::uint16_t port() const { return options_.port; }
    const DownloadSources& sources() const { return options_.sources; }

    // The recorded status, else Stopped or NotInstalled by `is_installed`.
    ModelStatus get_status(std::string_view id) const;
    void set_status(std::string_view id, ModelStatus status);

    runtime::Task<Result<void>> start_model(std::string id);
    runtime::Task<Result<void>> stop_model(std::string id);
    runtime::Task<Result<void>> restart_model(std::string id);
    runtime::Task<void> stop_all_models();
    runtime::Task<Result<void>> delete_model(std::string id);

    // Whether the model's engine process exists and has not exited.
    runtime::Task<bool> engine_alive(std::string id);
    runtime::Task<std::optional<pid_t>> engine_pid(std::string id);
    // The model's engine while it still runs: its process and when it was
    // spawned (which tells whether an engine that does not answer yet may
    // still be loading its model); none without a live engine.
    struct LiveEngine {
        pid_t pid = -1;
        std::chrono::steady_clock::time_point started;
    };
    runtime::Task<std::optional<LiveEngine>> live_engine(std::string id);
    // Ends the model's engine when it is still the process `pid` and stopped
    // answering: SIGTERM, up to `grace` to go, then SIGKILL; reaped, status
    // Stopped, so the next dictation starts a fresh one. Serialised with
    // starts: no new engine is spawned before this one has let go of the
    // port. False when that engine was already gone or replaced.
    runtime::Task<bool> end_unresponsive_engine(
        std::string id, pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

    // "model:<id>" or "runtime:<id>"; fails with "already_downloading:<key>".
    Result<runtime::CancellationToken> begin_download(std::string_view key);
    // The same for a new attempt of the user: a download of the key that was
    // cancelled and still removes its files is waited for (up to `limit`),
    // not refused. The attempt holds its own token while it waits, so a
    // cancel meanwhile ends it ("cancelled") before it starts.
    runtime::Task<Result<runtime::CancellationToken>> begin_download_after_cancel(
        std::string key, std::chrono::milliseconds limit = std::chrono::seconds(30));
    void end_download(std::string_view key);
    bool is_downloading(std::string_view key) const;
    // Removes the key and fires its token; false when it was not registered.
    bool abort_download(std::string_view key);
    // Fires the key's token and leaves the key to its download, which ends it
    // once its files are cleaned up: a new download of the same key cannot
    // start while the cancelled one still winds down. A new attempt waiting
    // for that is cancelled too. False when none runs or waits.
    bool cancel_download(std::string_view key);
    // Removes the key only while it still holds `token`, so a download never
    // ends another one's registration.
    void end_download(std::string_view key, const runtime::CancellationToken& token);

    // Model id and process id of every held engine not yet reaped.
    runtime::Task<std::vector<std::pair<std::string, pid_t>>> engine_pids();
    // After a download installed the model: a model recorded NotInstalled
    // (deleted earlier) reads Stopped; any other recorded status stays.
    void note_installed(std::string_view id);

    // Known models served by that runtime, in table order, installed or not.
    static std::vector<std::string> dependent_model_ids_for(std::string_view runtime_id);
    // Of those, the ones being downloaded or not NotInstalled.
    std::vector<std::string> active_dependent_model_ids(std::string_view runtime_id) const;
    // "sherpa-onnx", then "whisper-cpp".
    std::vector<RuntimeStatus> runtime_statuses() const;

private:
    struct Engine {
        runtime::ChildProcess child;
        std::uint64_t generation = 0;
        std::chrono::steady_clock::time_point started;
    };
    using ProcessMap = std::map<std::string, Engine, std::less<>>;
    struct Statuses {
        mutable std::mutex mutex;
        std::map<std::string, ModelStatus, std::less<>> map;
        void set(std::string_view id, ModelStatus status);
    };

    runtime::Task<Result<void>> start_locked(std::string id);
    static runtime::Task<void> watch(std::shared_ptr<runtime::Mutex<ProcessMap>> processes,
                                     std::shared_ptr<Statuses> statuses, std::string id,
                                     std::uint64_t generation);

    ManagerOptions options_;
    runtime::AsyncMutex lifecycle_;
    std::shared_ptr<runtime::Mutex<ProcessMap>> processes_;
    std::shared_ptr<Statuses> statuses_;
    std::uint64_t next_generation_ = 1;  // under the processes lock
    mutable std::mutex downloads_mutex_;
    std::map<std::string, runtime::CancellationToken, std::less<>> downloads_;
    // A new attempt's own token while it waits for a cancelled download of
    // the same key to clean up: a cancel then reaches it too.
    std::map<std::string, runtime::CancellationToken, std::less<>> waiting_downloads_;
};

}  // namespace orvel::stt
