#include "take/last_capture.hpp"

#include "history/history.hpp"
#include "history/recording.hpp"

namespace orvel::pipeline::last_capture {

std::atomic<bool> USABLE{false};

std::optional<LastCapture> load_from_disk() {
    const auto id = history::peek_last_history_id();
    if (!id) return std::nullopt;
    auto pcm = history::recording::load_pcm(*id);
    if (!pcm || pcm->samples.empty()) return std::nullopt;
    LastCapture capture;
    capture.sample_rate = pcm->sample_rate;
    capture.samples = std::make_shared<const std::vector<float>>(std::move(pcm->samples));
    capture.history_id = *id;
    capture.in_history = true;
    // The application it was dictated into: the sensitive rule is judged
    // again from it when the capture is processed a second time.
    if (auto newest = history::get_history(1);
        newest && !newest->empty() && newest->front().id == *id)
        capture.target_app_name = newest->front().target_app;
    return capture;
}

}  // namespace orvel::pipeline::last_capture
