#pragma once
// The one interface through which every speech engine, cloud or local, is
// reached. Providers are used by one caller at a time, on a thread of the
// caller's own (never inside an asynchronous task), and dropped when the
// transcription job ends.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "stt/stt.hpp"

namespace orvel::stt {

class STTProvider {
public:
    virtual ~STTProvider() = default;

    // Blocks until the engine answered or the time-out ran out. Samples are
    // mono floats in -1..1. A fault callers must tell apart comes back as an
    // error whose cause is a `TranscriptionError`.
    virtual Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) = 0;

    virtual bool requires_internet() const = 0;
    // The label used in log lines and the pipeline's records.
    virtual std::string_view name() const = 0;
};

}  // namespace orvel::stt
