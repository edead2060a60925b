#pragma once
// The media-control worker: one thread that pauses players and lowers other
// playback around a dictation, and undoes exactly that afterwards. Callers
// only queue commands; nothing here ever waits for the work.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "media_control/pause_control.hpp"
#include "media_control/pause_snapshot.hpp"

namespace orvel::media_control {

struct MediaCommand {
    enum class Kind { Noop, Pause, Resume, StartupRestore };
    Kind kind = Kind::Noop;
    bool pause_mpris = false;  // Pause only
    bool duck = false;         // Pause only
};

// What the worker does to the desktop, one entry per step. The program uses
// system_media_ops(); a test may record the steps instead.
struct MediaOps {
    std::function<void()> init_runtime;
    std::function<PauseSnapshot()> pause_media;
    std::function<void(PauseSnapshot&)> resume_media;
    std::function<void()> startup_restore_best_effort;
    std::function<void(PauseSnapshot&)> duck_other_audio;
    std::function<void(PauseSnapshot&)> unduck_other_audio;
    std::function<bool(const std::vector<DuckedVolume>&, const std::function<bool()>& abort)>
        restore_until_settled;
    std::function<void()> clear_duck_ledger;
    std::function<void()> mark_sentinel_active;
    std::function<void()> clear_sentinel;
};

MediaOps system_media_ops();

inline constexpr std::size_t kMediaQueueCapacity = 8;

class MediaControl final : public MediaPauseControl {
public:
    // Starts the worker thread; an error when the system gives no thread.
    static Result<std::shared_ptr<MediaControl>> spawn(MediaOps ops);
    // The queue closes: the worker handles what is left and ends by itself.
    ~MediaControl() override;
    MediaControl(const MediaControl&) = delete;
    MediaControl& operator=(const MediaControl&) = delete;

    bool try_pause_for_dictation(bool pause_mpris, bool duck) override;
    void try_resume_after_dictation() override;
    std::uint64_t pause_epoch() const override { return current_pause_epoch(); }
    std::uint64_t current_pause_epoch() const;
    bool try_resume_for_epoch(std::uint64_t epoch) override;
    void request_startup_restore() override;

    struct Shared;

private:
    explicit MediaControl(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvel::media_control
