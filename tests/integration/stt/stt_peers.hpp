#pragma once
// Helpers shared by the cloud provider tests: a short tone to upload, the
// bytes a provider is expected to send for it, and error inspection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "peers/captured_log.hpp"
#include "peers/http_server.hpp"
#include "stt/cloud/groq.hpp"
#include "stt/stt.hpp"

namespace orvel::stt::testing {

using namespace std::chrono_literals;

inline std::vector<float> tone(std::size_t n = 1600) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = 0.4f * std::sin(static_cast<float>(i) * 0.07f);
    return s;
}

inline std::string wav_of(const std::vector<float>& samples, std::uint32_t rate = 16000) {
    return create_wav(floats_to_pcm16(samples), rate, 1);
}

inline std::vector<std::string> part_names(const test::ReceivedRequest& r) {
    std::vector<std::string> names;
    for (const auto& p : r.parts()) names.push_back(p.name);
    return names;
}

inline const TranscriptionError& fault_of(const Error& e) {
    static const TranscriptionError none = TranscriptionError::unknown("<no typed cause>");
    const TranscriptionError* f = transcription_error(e);
    return f ? *f : none;
}

// Log lines of one target at one level.
inline std::vector<test::LogLine> lines_of(std::string_view target, log::Level level) {
    std::vector<test::LogLine> out;
    for (auto& l : test::CapturedLog::instance().lines()) {
        if (l.target == target && l.level == level) out.push_back(l);
    }
    return out;
}

}  // namespace orvel::stt::testing
