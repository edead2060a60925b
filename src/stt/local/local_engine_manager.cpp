/*
 * Runs local speech engines as child processes, records a status for each model and keeps a
 * registry of downloads. A start stops the other models, plans a command line, spawns the child
 * and leaves behind a watcher that polls for its exit. `lifecycle_` keeps starts, deletions and
 * the ending of a hung engine apart; where both are needed it is taken before the lock on
 * `processes_`, which guards the children. Statuses and downloads have plain mutexes of their own,
 * and these are never held across an await.
 */
#include "stt/local/local_engine_manager.hpp"

#include <signal.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "log/log.hpp"
#include "runtime/race.hpp"
#include "stt/local/runtime_installer.hpp"

namespace orvel::stt {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// An engine that exits by itself may keep its Running status for about this long, which is why
// callers that need certainty ask the child directly.
constexpr auto kWatchInterval = 500ms;
constexpr auto kEndPoll = 20ms;

// Sets the final status of a start; a start that ends any other way (an
// exception, a cancelled await) leaves Error instead of a Starting that
// nothing will ever finish.
class StartingGuard {
public:
    using Setter = std::function<void(ModelStatus)>;
    explicit StartingGuard(Setter set) : set_(std::move(set)) { set_(ModelStatus::starting()); }
    StartingGuard(const StartingGuard&) = delete;
    StartingGuard& operator=(const StartingGuard&) = delete;
    ~StartingGuard() {
        if (!finished_) set_(ModelStatus::error("Engine start was interrupted"));
    }

    void finish(ModelStatus status) {
        // Set before the setter runs, so the destructor does not replace the final status with the
        // interrupted one.
        finished_ = true;
        set_(std::move(status));
    }
    // Records `status_text` and gives back the error the start returns.
    std::unexpected<Error> fail(std::string status_text, Error error) {
        finish(ModelStatus::error(std::move(status_text)));
        return std::unexpected(std::move(error));
    }
    std::unexpected<Error> fail(Error error) {
        // The text is taken first because the error itself is moved into the return value.
        std::string text = error.to_string();
        return fail(std::move(text), std::move(error));
    }

private:
    Setter set_;
    bool finished_ = false;
};

// Everything the spawn needs that depends on the model; start_locked adds the output, signal and
// environment settings.
struct EnginePlan {
    std::vector<std::string> argv;
    fs::path cwd;
};
// Why a start was refused: the text the status records and the error returned.
struct StartRefusal {
    std::string status;
    Error error;
};
// For the usual case, where the status shows the same text as the returned error.
std::unexpected<StartRefusal> refuse(Error error) {
    std::string text = error.to_string();
    return std::unexpected(StartRefusal{std::move(text), std::move(error)});
}

// The engine's command line and working folder for an installed model.
std::expected<EnginePlan, StartRefusal> plan_engine(const std::string& id, std::uint16_t port) {
    const ModelInfo* info = find_model(id);
    if (!info) return refuse(Error("Unknown model"));
    auto path = model_path(id, *info);
    if (!path) return refuse(std::move(path.error()));

    auto sidecar = model_id_to_sidecar_id(id);
    if (!sidecar) return refuse(Error("Unsupported local model"));
    // Asked before the installed check, so a platform with no build gets that reason and is not
    // told to install a runtime it cannot have.
    if (!sidecar_download_info_for(*sidecar, build_os(), build_arch())) {
        return std::unexpected(StartRefusal{
            "Engine not available for this platform",
            Error(fmt::format("Sidecar {} not available on this platform", *sidecar))});
    }
    if (!sidecar_is_installed(*sidecar)) return refuse(Error("Install the runtime first"));
    auto exe = sidecar_binary_path(*sidecar);
    if (!exe) return refuse(std::move(exe.error()));

    EnginePlan plan;
    plan.argv.push_back(exe->string());
    // The engine runs from the folder of its own program, not from this program's working folder.
    plan.cwd = exe->parent_path();
    if (id == "whisper_base") {
        plan.argv.insert(plan.argv.end(),
                         {"--model", path_text(*path), "--port", std::to_string(port)});
    } else if (*sidecar == kSherpaOnnx) {
        auto root = sherpa_zipformer_model_root(*path);
        if (!root) return refuse(Error("Invalid model layout: " + root.error().to_string()));
        auto args = sherpa_zipformer_server_args(*root, port);
        if (!args) return refuse(std::move(args.error()));
        bool sense_voice = false;
        // The option that names the model shows which kind of model the layout held.
        // "--sense-voice-model" is 19 characters long, and the prefix match also accepts it with
        // "=" and a path attached. Only such a model gets the extra switch below.
        for (const auto& a : *args) {
            sense_voice = sense_voice || (a.size() >= 19 && a.starts_with("--sense-voice-model"));
        }
        plan.argv.insert(plan.argv.end(), args->begin(), args->end());
        if (sense_voice) plan.argv.emplace_back("--sense-voice-use-itn=1");
    } else {
        return refuse(Error("Unsupported local model"));
    }
    return plan;
}

std::string_view unavailable_reason_for(std::string_view runtime_id) {
    if (runtime_id == kWhisperCpp) {
        return "Official Whisper.cpp CLI builds are not published for this OS. Use Sherpa-ONNX "
               "for on-device speech on this computer.";
    }
    if (runtime_id == kSherpaOnnx) return "No Sherpa-ONNX build for this OS or CPU.";
    return "Engine not available on this platform";
}

}  // namespace

std::string_view status_name(ModelStatus::Kind kind) {
    switch (kind) {
        case ModelStatus::Kind::NotInstalled: return "NotInstalled";
        case ModelStatus::Kind::Stopped: return "Stopped";
        case ModelStatus::Kind::Starting: return "Starting";
        case ModelStatus::Kind::Running: return "Running";
        case ModelStatus::Kind::Error: return "Error";
    }
    return "Error";
}

nlohmann::ordered_json to_json(const RuntimeStatus& s) {
    nlohmann::ordered_json j;
    j["sidecar_id"] = s.sidecar_id;
    j["installed"] = s.installed;
    j["available_on_platform"] = s.available_on_platform;
    // The key is written in either case, with null when there is no reason, so readers need not
    // test whether it exists.
    j["unavailable_reason"] = s.unavailable_reason ? nlohmann::ordered_json(*s.unavailable_reason)
                                                   : nlohmann::ordered_json(nullptr);
    j["dependent_model_ids"] = s.dependent_model_ids;
    j["downloading"] = s.downloading;
    return j;
}

void LocalModelManager::Statuses::set(std::string_view id, ModelStatus status) {
    std::lock_guard lock(mutex);
    map.insert_or_assign(std::string(id), std::move(status));
}

LocalModelManager::LocalModelManager(ManagerOptions options)
    : options_(std::move(options)),
      processes_(std::make_shared<runtime::Mutex<ProcessMap>>()),
      statuses_(std::make_shared<Statuses>()) {}

LocalModelManager::~LocalModelManager() {
    // Watchers hold the processes lock only for a moment; an engine must not
    // outlive the manager that owns it.
    const auto until = std::chrono::steady_clock::now() + 2s;
    // A destructor cannot await the lock, so it tries again every millisecond for up to two
    // seconds and then gives up instead of blocking the exit.
    while (true) {
        if (auto procs = processes_->try_lock()) {
            procs->get().clear();
            return;
        }
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(1ms);
    }
}

ModelStatus LocalModelManager::get_status(std::string_view id) const {
    {
        // A recorded status wins. Without one the answer comes from is_installed, asked after the
        // lock is released, so a model never started in this run is Stopped or NotInstalled.
        std::lock_guard lock(statuses_->mutex);
        if (auto it = statuses_->map.find(id); it != statuses_->map.end()) return it->second;
    }
    return is_installed(id) ? ModelStatus::stopped() : ModelStatus::not_installed();
}

void LocalModelManager::set_status(std::string_view id, ModelStatus status) {
    statuses_->set(id, std::move(status));
}

runtime::Task<Result<void>> LocalModelManager::start_model(std::string id) {
    // One start at a time: two starts racing would each stop the other's
    // engine and both spawn onto the one port.
    auto serial = co_await lifecycle_.lock();
    co_return co_await start_locked(std::move(id));
}

// The caller must hold `lifecycle_`. Success means that the child was spawned, not that it already
// answers on its port.
runtime::Task<Result<void>> LocalModelManager::start_locked(std::string id) {
    if (!is_installed(id)) co_return fail("Model not installed");
    for (const auto& model : known_models()) {
        // All engines are given the same port, so the others have to go first. A stop that fails
        // does not end the start; its result is dropped on purpose.
        if (model.id != id) (void)co_await stop_model(model.id);
    }
    // With starts serialised a Starting seen here is left over, and a Running
    // engine that has exited is not running: only a live engine is kept.
    const bool recorded_running = get_status(id).kind == ModelStatus::Kind::Running;
    if (recorded_running) {
        const bool alive = co_await engine_alive(id);
        // Starting a model whose engine is alive is a success that leaves process, pid and status
        // untouched.
        if (alive) co_return Result<void>{};
    }

    auto statuses = statuses_;
    // The guard sets Starting at once. Its setter holds the shared statuses and a copy of the id,
    // not the manager, so it depends on no member when it fires.
    StartingGuard guard([statuses, id](ModelStatus s) { statuses->set(id, std::move(s)); });

    auto plan = plan_engine(id, options_.port);
    if (!plan) co_return guard.fail(std::move(plan.error().status), std::move(plan.error().error));

    // Awaited only once the plan stands, and while the status already says Starting. An exception
    // from it passes the guard, which then records the interrupted start.
    if (options_.before_spawn) co_await options_.before_spawn(id);

    runtime::ProcessSpec spec;
    spec.argv = std::move(plan->argv);
    spec.cwd = std::move(plan->cwd);
    spec.stdout_mode = runtime::Output::Null;
    spec.stderr_mode = runtime::Output::Null;
    // Spawned from an io thread, which lives as long as the program: the
    // engine goes when the program goes, however it ends.
    spec.parent_death_signal = SIGKILL;
    spec.timeout.reset();
    // The arena limit the program sets for itself and its web views is not
    // the recognizer's, whose threads allocate in parallel.
    spec.env = runtime::without_own_allocator_settings();
    auto child = runtime::ChildProcess::spawn(spec);
    if (!child) {
        co_return guard.fail(Error("Failed to spawn engine: " + child.error().to_string()));
    }

    std::uint64_t generation = 0;
    {
        // Map entry and Running status change under one lock. stop_model needs the same lock, so
        // its Stopped cannot be written first and then overwritten by this Running.
        auto procs = co_await processes_->lock();
        // The number tells this engine from a later one under the same model id, so an old watcher
        // does not act on its successor.
        generation = next_generation_++;
        procs->insert_or_assign(
            id, Engine{std::move(*child), generation, std::chrono::steady_clock::now()});
        guard.finish(ModelStatus::running());
    }
    // Runs detached, with shared pointers and copies instead of `this`. It starts after the lock's
    // block has ended, and finds its entry by id and generation.
    runtime::spawn(watch(processes_, statuses_, id, generation), "engine watcher");
    co_return Result<void>{};
}

runtime::Task<void> LocalModelManager::watch(std::shared_ptr<runtime::Mutex<ProcessMap>> processes,
                                             std::shared_ptr<Statuses> statuses, std::string id,
                                             std::uint64_t generation) {
    while (true) {
        co_await runtime::sleep_for(kWatchInterval);
        // Taken anew in each round and released before the next sleep, so starts and stops are
        // held up only briefly.
        auto procs = co_await processes->lock();
        auto it = procs->find(id);
        // Stopped or replaced: whoever removed this engine has set the status.
        if (it == procs->end() || it->second.generation != generation) co_return;
        if (auto exit = it->second.child.try_wait()) {
            log::info(kLifecycleLogTarget, "Sidecar terminated: {}", exit->describe());
            procs->erase(it);
            // Still under the processes lock, so a new start cannot slip in
            // between and have its Running overwritten.
            statuses->set(id, ModelStatus::stopped());
            co_return;
        }
    }
}

// Does not take `lifecycle_`, because start_locked and delete_model call it while they hold that
// lock. With no engine in the map it succeeds and leaves the status as it was.
runtime::Task<Result<void>> LocalModelManager::stop_model(std::string id) {
    auto procs = co_await processes_->lock();
    auto it = procs->find(id);
    if (it == procs->end()) co_return Result<void>{};
    auto& child = it->second.child;
    // An engine that could not be signalled may still run: it stays in the
    // map, where the watcher keeps its status true.
    if (auto killed = child.kill(SIGKILL); !killed)
        co_return fail("Failed to kill sidecar: " + killed.error().message());
    // `child` refers into the map, so the processes lock stays held until the process has ended.
    // Other callers that need the map wait as long, and none can see a half-stopped engine.
    const runtime::ExitStatus ended = co_await child.async_wait();
    procs->erase(it);
    // With neither an exit code nor a signal the end is not confirmed. The entry is gone by now,
    // so the status records the error in place of Stopped.
    if (!ended.code && !ended.signal) {
        const std::string failure = "Failed to kill sidecar: " + ended.describe();
        statuses_->set(id, ModelStatus::error(failure));
        co_return fail(failure);
    }
    statuses_->set(id, ModelStatus::stopped());
    co_return Result<void>{};
}

runtime::Task<Result<void>> LocalModelManager::restart_model(std::string id) {
    // A failed stop ends the restart, and the old engine is not replaced. The `lifecycle_` lock is
    // taken only inside start_model, so another start may come between the two steps.
    if (auto stopped = co_await stop_model(id); !stopped) co_return stopped;
    co_return co_await start_model(std::move(id));
}

runtime::Task<void> LocalModelManager::stop_all_models() {
    // Goes on after a failure, so one engine that cannot be stopped does not keep the others
    // running.
    for (const auto& model : known_models()) (void)co_await stop_model(model.id);
}

runtime::Task<Result<void>> LocalModelManager::delete_model(std::string id) {
    // Held to the end, so no start can launch an engine from files that are being removed. If the
    // stop fails, nothing is deleted.
    auto serial = co_await lifecycle_.lock();
    if (auto stopped = co_await stop_model(id); !stopped) co_return stopped;
    const ModelInfo* info = find_model(id);
    if (!info) co_return fail("Unknown model");
    auto path = model_path(id, *info);
    if (!path) co_return std::unexpected(std::move(path.error()));

    auto remove = [target = *path]() -> Result<void> {
        std::error_code ec;
        // Looks at the entry itself without following a link, so a linked model loses the link and
        // not the folder behind it. A path that is already gone counts as removed, which makes a
        // second delete succeed.
        const auto st = fs::symlink_status(target, ec);
        if (ec || st.type() == fs::file_type::not_found) return {};
        if (st.type() == fs::file_type::directory) {
            fs::remove_all(target, ec);
        } else {
            fs::remove(target, ec);
        }
        if (ec) return fail(ec.message());
        return {};
    };
    Result<void> removed;
    try {
        // Removing a large model folder can take a while, so it runs on a blocking thread. The
        // lambda owns a copy of the path.
        removed = co_await runtime::blocking(std::move(remove));
    } catch (...) {
        removed = fail("background task failed");
    }
    if (!removed) co_return removed;

    if (auto dir = model_dir()) {
        std::error_code ec;
        // Clears a file left under the table's name and its ".part" companion. Their errors are
        // ignored, since the model itself is already gone.
        fs::remove(*dir / info->file_name, ec);
        fs::remove(*dir / (info->file_name + ".part"), ec);
    }
    statuses_->set(id, ModelStatus::not_installed());
    co_return Result<void>{};
}

runtime::Task<bool> LocalModelManager::engine_alive(std::string id) {
    auto procs = co_await processes_->lock();
    auto it = procs->find(id);
    // Asks the process and not the recorded status. An exited child stays in the map, where the
    // watcher finds it and sets Stopped.
    co_return it != procs->end() && !it->second.child.try_wait();
}

runtime::Task<std::optional<pid_t>> LocalModelManager::engine_pid(std::string id) {
    auto procs = co_await processes_->lock();
    auto it = procs->find(id);
    if (it == procs->end()) co_return std::nullopt;
    // Gives the pid of the entry without asking whether it still runs; live_engine is the variant
    // that checks.
    co_return it->second.child.pid();
}

runtime::Task<std::optional<LocalModelManager::LiveEngine>> LocalModelManager::live_engine(
    std::string id) {
    auto procs = co_await processes_->lock();
    auto it = procs->find(id);
    if (it == procs->end() || it->second.child.try_wait()) co_return std::nullopt;
    // Pid and start time are read under one lock, so they belong to the same engine even when a
    // restart is waiting.
    co_return LiveEngine{it->second.child.pid(), it->second.started};
}

runtime::Task<bool> LocalModelManager::end_unresponsive_engine(std::string id, pid_t pid,
                                                               std::chrono::milliseconds grace) {
    // Held until the process has ended, so a start that follows finds the port free. Returns true
    // only to the caller that ended this very process.
    auto serial = co_await lifecycle_.lock();
    std::optional<ProcessMap::node_type> node;
    {
        auto procs = co_await processes_->lock();
        auto it = procs->find(id);
        // Another caller ended it first, or a start replaced it: that one
        // may well answer.
        if (it == procs->end() || it->second.child.pid() != pid) co_return false;
        // Taking the node out keeps the child object alive without the map, so the processes lock
        // need not be held during the grace period. The watcher finds no entry and leaves.
        node = procs->extract(it);
        // Stopped at once: a dictation that looks now starts a fresh engine
        // (after this one is gone) instead of asking the hung one.
        statuses_->set(id, ModelStatus::stopped());
    }
    auto& child = node->mapped().child;
    child.kill(SIGTERM);
    // A stopped process acts on SIGTERM only once it is continued.
    child.kill(SIGCONT);
    // The process is polled every 20 ms. With a grace of zero the loop does not run, and an engine
    // that has not exited yet goes straight to SIGKILL.
    const auto until = std::chrono::steady_clock::now() + grace;
    std::optional<runtime::ExitStatus> status = child.try_wait();
    while (!status && std::chrono::steady_clock::now() < until) {
        co_await runtime::sleep_for(kEndPoll);
        status = child.try_wait();
    }
    if (!status) {
        child.kill(SIGKILL);
        // Waits until the killed child is reaped, which also guarantees that the status logged
        // below has a value.
        auto killed = co_await child.async_wait();
        status = killed;
    }
    log::info(kLifecycleLogTarget, "Sidecar ended after it stopped answering: {}",
              status->describe());
    co_return true;
}

// One download per key, such as "model:" or "runtime:" followed by an id. The registry keeps a
// copy of the returned token, and cancelling that copy is how the download is told to stop.
Result<runtime::CancellationToken> LocalModelManager::begin_download(std::string_view key) {
    std::lock_guard lock(downloads_mutex_);
    if (downloads_.contains(key)) return fail("already_downloading:" + std::string(key));
    runtime::CancellationToken token;
    downloads_.emplace(std::string(key), token);
    return token;
}

runtime::Task<Result<runtime::CancellationToken>> LocalModelManager::begin_download_after_cancel(
    std::string key, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    runtime::CancellationToken own;
    {
        std::lock_guard lock(downloads_mutex_);
        auto it = downloads_.find(key);
        if (it == downloads_.end()) {
            downloads_.emplace(key, own);
            co_return own;
        }
        // Waiting makes sense only behind a download that has been told to stop. One waiter per
        // key is allowed; a further caller is refused just as it would be for an active download.
        if (!it->second.is_cancelled() || waiting_downloads_.contains(key))
            co_return fail("already_downloading:" + key);
        waiting_downloads_.emplace(key, own);
    }
    log::info(kLifecycleLogTarget, "Download {} waits for the cancelled one to clean up", key);
    while (true) {
        co_await runtime::sleep_for(kEndPoll);
        // Taken after the sleep and released when the round ends, so the plain mutex is not held
        // while the coroutine is suspended.
        std::lock_guard lock(downloads_mutex_);
        auto it = downloads_.find(key);
        const bool free = it == downloads_.end();
        // An entry that is not cancelled belongs to a new download that got the key between two
        // polls, so waiting longer is pointless. With a limit of 1000 ms the key is looked at
        // about 50 times before the time runs out.
        const bool given_up =
            !free && (!it->second.is_cancelled() || std::chrono::steady_clock::now() >= until);
        if (!free && !given_up && !own.is_cancelled()) continue;
        // The waiting entry goes on every way out, or the key would stay blocked. It is compared
        // by token so that only this caller's own entry is erased.
        if (auto w = waiting_downloads_.find(key);
            w != waiting_downloads_.end() && w->second.same_as(own))
            waiting_downloads_.erase(w);
        // Tested before the key is claimed: a waiter cancelled in the same moment the key became
        // free must not start its download.
        if (own.is_cancelled()) co_return fail("cancelled");
        if (given_up) co_return fail("already_downloading:" + key);
        downloads_.emplace(key, own);
        co_return own;
    }
}

void LocalModelManager::end_download(std::string_view key) {
    std::lock_guard lock(downloads_mutex_);
    // Frees the key whoever holds it; the overload that takes a token spares an entry belonging to
    // someone else.
    if (auto it = downloads_.find(key); it != downloads_.end()) downloads_.erase(it);
}

bool LocalModelManager::is_downloading(std::string_view key) const {
    std::lock_guard lock(downloads_mutex_);
    // A waiting download counts too, so the state does not flicker to idle between the cancelled
    // download and its successor.
    return downloads_.contains(key) || waiting_downloads_.contains(key);
}

// Frees the key at once, so a new download may begin while the aborted one still winds down. A
// waiter is only cancelled here; it removes its own entry at its next poll.
bool LocalModelManager::abort_download(std::string_view key) {
    std::optional<runtime::CancellationToken> token, waiting;
    {
        std::lock_guard lock(downloads_mutex_);
        if (auto w = waiting_downloads_.find(key); w != waiting_downloads_.end())
            waiting = w->second;
        auto it = downloads_.find(key);
        if (it == downloads_.end() && !waiting) return false;
        if (it != downloads_.end()) {
            token = std::move(it->second);
            downloads_.erase(it);
        }
    }
    // Fired outside the lock: their callbacks may reach back into the registry.
    if (token) token->cancel();
    if (waiting) waiting->cancel();
    return true;
}

// Signals the download but leaves its entry, so the key stays taken until the download calls
// end_download. That is the state begin_download_after_cancel waits on. False means there was
// nothing to cancel.
bool LocalModelManager::cancel_download(std::string_view key) {
    std::optional<runtime::CancellationToken> token, waiting;
    {
        std::lock_guard lock(downloads_mutex_);
        if (auto it = downloads_.find(key); it != downloads_.end()) token = it->second;
        if (auto w = waiting_downloads_.find(key); w != waiting_downloads_.end())
            waiting = w->second;
    }
    if (!token && !waiting) return false;
    if (token) token->cancel();
    if (waiting) waiting->cancel();
    return true;
}

void LocalModelManager::end_download(std::string_view key,
                                     const runtime::CancellationToken& token) {
    std::lock_guard lock(downloads_mutex_);
    auto it = downloads_.find(key);
    // After abort_download the key may already belong to a newer download. Comparing tokens keeps
    // the late end of the old one from erasing that entry.
    if (it != downloads_.end() && it->second.same_as(token)) downloads_.erase(it);
}

runtime::Task<std::vector<std::pair<std::string, pid_t>>> LocalModelManager::engine_pids() {
    std::vector<std::pair<std::string, pid_t>> out;
    auto procs = co_await processes_->lock();
    for (const auto& [id, engine] : *procs) {
        // Once a child has been reaped the system may give its pid to another process, so such
        // entries are left out.
        if (!engine.child.reaped() && engine.child.pid() > 0)
            out.emplace_back(id, engine.child.pid());
    }
    co_return out;
}

void LocalModelManager::note_installed(std::string_view id) {
    std::lock_guard lock(statuses_->mutex);
    auto it = statuses_->map.find(id);
    // Lifts only a recorded NotInstalled. A Running or Error status stays, and a model without a
    // record needs none, because get_status then looks at the installation itself.
    if (it != statuses_->map.end() && it->second.kind == ModelStatus::Kind::NotInstalled)
        it->second = ModelStatus::stopped();
}

std::vector<std::string> LocalModelManager::dependent_model_ids_for(std::string_view runtime_id) {
    std::vector<std::string> ids;
    for (const auto& model : known_models()) {
        // The mapping is optional; a model without a runtime compares unequal to any id and is
        // left out.
        if (model_id_to_sidecar_id(model.id) == runtime_id) ids.push_back(model.id);
    }
    return ids;
}

std::vector<std::string> LocalModelManager::active_dependent_model_ids(
    std::string_view runtime_id) const {
    std::vector<std::string> ids;
    for (auto& id : dependent_model_ids_for(runtime_id)) {
        // A model counts when it is on its way or in any state but NotInstalled, so a stopped or
        // failed one still needs the runtime. The key prefix must match the one used when the
        // download was registered.
        if (is_downloading("model:" + id) ||
            get_status(id).kind != ModelStatus::Kind::NotInstalled) {
            ids.push_back(std::move(id));
        }
    }
    return ids;
}

std::vector<RuntimeStatus> LocalModelManager::runtime_statuses() const {
    std::vector<RuntimeStatus> out;
    for (const auto& id : sidecar_ids()) {
        RuntimeStatus s;
        s.sidecar_id = id;
        s.installed = sidecar_is_installed(id);
        s.available_on_platform =
            sidecar_download_info_for(id, build_os(), build_arch()).has_value();
        // The reason stays unset on supported platforms and becomes null in the JSON.
        if (!s.available_on_platform)
            s.unavailable_reason = std::string(unavailable_reason_for(id));
        s.dependent_model_ids = dependent_model_ids_for(id);
        s.downloading = is_downloading("runtime:" + id);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace orvel::stt
