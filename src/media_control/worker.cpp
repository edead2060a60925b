#include "media_control/worker.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "log/log.hpp"

namespace orvel::media_control {

constexpr std::string_view kMediaWorkerLog = "orvel_voice::media_control::worker";

// The queue, the pause in effect and the pause counter: shared by the handle
// and the worker thread, which outlives the handle until the queue is drained.
struct MediaControl::Shared {
    MediaOps ops;

    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<MediaCommand> queue;
    bool senders_gone = false;   // the handle is destroyed
    bool receiver_gone = false;  // the worker has ended

    std::mutex slot_mutex;  // only the worker takes it
    std::optional<PauseSnapshot> slot;

    std::atomic<std::uint64_t> pause_epoch{0};
};

namespace {

using Shared = MediaControl::Shared;

enum class SendResult { Queued, Full, Disconnected };

SendResult try_send(Shared& s, MediaCommand command) {
    {
        std::lock_guard lock(s.queue_mutex);
        if (s.receiver_gone) return SendResult::Disconnected;
        if (s.queue.size() >= kMediaQueueCapacity) return SendResult::Full;
        s.queue.push_back(command);
    }
    s.queue_ready.notify_one();
    return SendResult::Queued;
}

// The next command; none once the handle is gone and nothing is left.
std::optional<MediaCommand> receive(Shared& s) {
    std::unique_lock lock(s.queue_mutex);
    while (s.queue.empty()) {
        if (s.senders_gone) return std::nullopt;
        // A long wait that ends empty is just waited again.
        s.queue_ready.wait_for(lock, std::chrono::seconds(600));
    }
    MediaCommand command = s.queue.front();
    s.queue.pop_front();
    return command;
}

void handle_pause(Shared& s, bool pause_mpris, bool duck) {
    std::lock_guard lock(s.slot_mutex);
    if (s.slot && s.slot->in_effect()) return;  // a pause is already in effect
    PauseSnapshot snapshot;
    if (pause_mpris) snapshot = s.ops.pause_media();
    // Players are paused before other playback is lowered.
    if (duck) s.ops.duck_other_audio(snapshot);
    if (!snapshot.in_effect()) return;
    s.ops.mark_sentinel_active();
    s.slot = std::move(snapshot);
}

void handle_resume(Shared& s) {
    const std::uint64_t epoch = s.pause_epoch.load();
    std::optional<PauseSnapshot> snapshot;
    {
        std::lock_guard lock(s.slot_mutex);
        snapshot = std::exchange(s.slot, std::nullopt);
    }
    if (!snapshot) {
        log::debug(kMediaWorkerLog, "Media control: Resume with empty snapshot \u2014 no-op");
        return;
    }
    const std::vector<DuckedVolume> lowered = snapshot->ducked;
    // Volumes come back before the players play again.
    s.ops.unduck_other_audio(*snapshot);
    s.ops.resume_media(*snapshot);
    if (!lowered.empty()) {
        // A dictation that starts meanwhile wants the quiet back: stop settling.
        const std::function<bool()> newer_pause = [&s, epoch] {
            return s.pause_epoch.load() != epoch;
        };
        if (s.ops.restore_until_settled(lowered, newer_pause)) s.ops.clear_duck_ledger();
    }
    s.ops.clear_sentinel();
}

void handle_startup_restore(Shared& s) {
    s.ops.startup_restore_best_effort();
    {
        std::lock_guard lock(s.slot_mutex);
        s.slot.reset();
    }
    s.ops.clear_sentinel();
}

// A failing step is logged and the worker goes on with the next command.
template <class F>
void guarded(std::string_view what, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        log::error(kMediaWorkerLog, "Media control {} failed: {}", what, e.what());
    } catch (...) {
        log::error(kMediaWorkerLog, "Media control {} failed", what);
    }
}

void worker_loop(const std::shared_ptr<Shared>& s) {
    // The kernel keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), "orvel-media-con");
    guarded("start", [&] { s->ops.init_runtime(); });
    while (auto command = receive(*s)) {
        switch (command->kind) {
            case MediaCommand::Kind::Noop: break;
            case MediaCommand::Kind::Pause:
                guarded("pause", [&] { handle_pause(*s, command->pause_mpris, command->duck); });
                break;
            case MediaCommand::Kind::Resume: guarded("resume", [&] { handle_resume(*s); }); break;
            case MediaCommand::Kind::StartupRestore:
                guarded("start-up restore", [&] { handle_startup_restore(*s); });
                break;
        }
    }
    std::lock_guard lock(s->queue_mutex);
    s->receiver_gone = true;
}

void send_resume(Shared& s) {
    switch (try_send(s, {MediaCommand::Kind::Resume})) {
        case SendResult::Queued: break;
        case SendResult::Full:
            log::warn(kMediaWorkerLog, "Media control queue full; resume not queued");
            break;
        case SendResult::Disconnected:
            log::error(kMediaWorkerLog, "Media control worker disconnected; resume not queued");
            break;
    }
}

}  // namespace

Result<std::shared_ptr<MediaControl>> MediaControl::spawn(MediaOps ops) {
    auto shared = std::make_shared<Shared>();
    shared->ops = std::move(ops);
    try {
        std::thread([shared] { worker_loop(shared); }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("media control worker thread: ") + e.what());
    }
    (void)try_send(*shared, {MediaCommand::Kind::Noop});
    return std::shared_ptr<MediaControl>(new MediaControl(std::move(shared)));
}

MediaControl::~MediaControl() {
    {
        std::lock_guard lock(shared_->queue_mutex);
        shared_->senders_gone = true;
    }
    shared_->queue_ready.notify_all();
}

bool MediaControl::try_pause_for_dictation(bool pause_mpris, bool duck) {
    if (!pause_mpris && !duck) return false;
    // Counted before queueing, even when the queue refuses: a delayed resume
    // tagged earlier is then stale.
    shared_->pause_epoch.fetch_add(1);
    switch (try_send(*shared_, {MediaCommand::Kind::Pause, pause_mpris, duck})) {
        case SendResult::Queued: return true;
        case SendResult::Full:
            log::warn(kMediaWorkerLog, "Media control queue full; pause not queued");
            break;
        case SendResult::Disconnected:
            log::error(kMediaWorkerLog, "Media control worker disconnected");
            break;
    }
    return false;
}

void MediaControl::try_resume_after_dictation() {
    send_resume(*shared_);
}

std::uint64_t MediaControl::current_pause_epoch() const {
    return shared_->pause_epoch.load();
}

bool MediaControl::try_resume_for_epoch(std::uint64_t epoch) {
    const std::uint64_t current = shared_->pause_epoch.load();
    if (epoch != current) {
        log::debug(kMediaWorkerLog,
                   "Media control: skipping stale resume for epoch {} (current {})", epoch,
                   current);
        return false;
    }
    send_resume(*shared_);
    return true;
}

void MediaControl::request_startup_restore() {
    (void)try_send(*shared_, {MediaCommand::Kind::StartupRestore});
}

}  // namespace orvel::media_control
