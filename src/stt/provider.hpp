#pragma once
// The one interface through which every speech engine, cloud or local, is
// reached. Providers are used by one caller at a time, on a thread of the
// caller's own (never inside an asynchronous task), and dropped when the
// transcription job ends.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "runtime/cancellation.hpp"
#include "stt/stt.hpp"

namespace orvel::stt {

// What bounds the one attempt a provider is made for: the token its caller
// cancels (the user's cancel, or giving up at the deadline) and the moment
// the caller stops waiting.
struct AttemptBounds {
    std::optional<runtime::CancellationToken> cancel;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

class STTProvider {
public:
    virtual ~STTProvider() = default;

    // Blocks until the engine answered or the time-out ran out. Samples are
    // mono floats in -1..1. A fault callers must tell apart comes back as an
    // error whose cause is a `TranscriptionError`.
    virtual Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) = 0;

    // Called once, before the first transcription, by a caller that bounds
    // the attempt: every exchange the provider makes takes its cancel and
    // stops by its deadline.
    virtual void bound_attempt(const AttemptBounds& bounds) { bounds_ = bounds; }

    virtual bool requires_internet() const = 0;
    // The label used in log lines and the pipeline's records.
    virtual std::string_view name() const = 0;

protected:
    const AttemptBounds& attempt_bounds() const { return bounds_; }

private:
    AttemptBounds bounds_;
};

}  // namespace orvel::stt
