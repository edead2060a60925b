/*
 * Rebuilds the last capture from the newest history entry.
 */
#include "session/last_capture.hpp"

#include "history/history.hpp"
#include "history/recording.hpp"

namespace orvel::session::last_capture {

std::atomic<bool> USABLE{false};

std::optional<LastCapture> load_from_disk() {
    const auto id = history::peek_last_history_id();
    if (!id) return std::nullopt;
    auto pcm = history::recording::load_pcm(*id);
    // An unreadable or empty recording counts as no capture at all.
    if (!pcm || pcm->samples.empty()) return std::nullopt;
    // Fields not set below keep their defaults, so the capture has no focus target or selection.
    LastCapture capture;
    capture.sample_rate = pcm->sample_rate;
    capture.samples = std::make_shared<const std::vector<float>>(std::move(pcm->samples));
    capture.history_id = *id;
    capture.in_history = true;
    return capture;
}

}  // namespace orvel::session::last_capture
