#pragma once
// The records every speech engine answers with, and the typed fault that
// callers read to decide about retries. A `TranscriptionError` travels as the
// typed cause of an orvel::Error (see `transcription_error`).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvel::stt {

inline constexpr std::string_view kLogTarget = "orvel_voice::stt";

struct SttWord {
    std::string text;
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    // Index into the result's `pieces` of the window that produced the word.
    std::uint16_t piece = 0;

    bool operator==(const SttWord&) const = default;
};

// {"text", "start_ms", "end_ms", "piece"} in that order.
nlohmann::ordered_json to_json(const SttWord& word);
nlohmann::ordered_json words_to_json(const std::vector<SttWord>& words);

struct TranscriptionResult {
    std::string text;
    std::string language = "unknown";
    std::vector<std::string> pieces;
    std::vector<SttWord> words;
    // Set only when a local engine had to be started for this request.
    std::optional<std::uint32_t> cold_start_ms;
    float confidence = 0.9f;  // 0..1
};

struct TranscriptionError {
    enum class Kind { Network, Api, Local, Unknown };

    Kind kind = Kind::Unknown;
    bool retriable = false;    // Network, Api
    std::uint16_t status = 0;  // Api
    bool server_down = false;  // Local
    std::string message;       // Unknown

    static TranscriptionError network(bool retriable);
    // Retriable exactly for 429 and 500..599.
    static TranscriptionError api(std::uint16_t status);
    static TranscriptionError api(std::uint16_t status, bool retriable);
    static TranscriptionError local(bool server_down);
    static TranscriptionError unknown(std::string message);

    // "API error status 429 (retriable: true)", ...
    std::string display() const;
    // "Api { status: 429, retriable: true }", "Unknown(\"...\")", ...
    std::string debug() const;

    // The general error carrying this fault as its typed cause.
    Error to_error() const;
};

// A local engine whose server is not up, as a failed result.
inline std::unexpected<Error> local_server_down() {
    return std::unexpected(TranscriptionError::local(true).to_error());
}

inline bool is_retriable_status(int status) {
    return status == 429 || (status >= 500 && status <= 599);
}

// The fault inside an error, or nullptr when it is a plain message.
const TranscriptionError* transcription_error(const Error& error);

}  // namespace orvel::stt
