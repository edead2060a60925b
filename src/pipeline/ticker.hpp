#pragma once
// The processing ticker: once a second while the transcription runs, tells
// the overlay how long it has been, which attempt this is and what to say.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cancellation.hpp"

namespace orvel::pipeline {

// The fields of the overlay's Processing event.
struct ProcessingProgress {
    std::uint32_t elapsed_secs = 0;
    std::uint32_t expected_secs = 0;
    std::uint32_t attempt = 1;
    std::optional<std::string> message;
    bool is_voice_edit = false;
    bool context_active = false;
    std::optional<std::string> context_label;
    std::vector<std::string> context_sources;

    bool operator==(const ProcessingProgress&) const = default;
};

using ProgressSink = std::function<void(const ProcessingProgress&)>;

// The overlay context shown beside the progress.
struct ProgressContext {
    bool is_voice_edit = false;
    bool context_active = false;
    std::optional<std::string> context_label;
    std::vector<std::string> context_sources;
};

// "Retry n/3" from the second attempt on; "Slow response..." from the slow
// threshold (half the expected time from 18 s on, else 8 s); nothing for the
// first two ticks; then "Transforming..." (voice edit) or "Transcribing".
std::optional<std::string> ticker_message(std::uint32_t attempt, std::uint32_t elapsed,
                                          std::uint32_t expected_secs, bool is_voice_edit);

class ProcessingTicker {
public:
    // Starts ticking at once on the run time. `attempt` is shared with the
    // attempt loop; `second` is one tick.
    static std::unique_ptr<ProcessingTicker> start(
        ProgressSink sink, ProgressContext context, std::uint32_t expected_secs,
        std::shared_ptr<std::atomic<std::uint32_t>> attempt, runtime::CancellationToken task_token,
        std::chrono::steady_clock::duration second = std::chrono::seconds(1));

    ~ProcessingTicker();
    ProcessingTicker(const ProcessingTicker&) = delete;
    ProcessingTicker& operator=(const ProcessingTicker&) = delete;

    // After this returns no further tick reaches the sink.
    void stop();
    std::uint32_t expected_secs() const { return expected_secs_; }

    struct State;

private:
    ProcessingTicker(std::shared_ptr<State> state, std::uint32_t expected)
        : state_(std::move(state)), expected_secs_(expected) {}
    std::shared_ptr<State> state_;
    std::uint32_t expected_secs_;
};

}  // namespace orvel::pipeline
