/*
 * Builds the tagged fault that speech engines report, renders it as text, and writes timed words
 * as JSON. Each factory sets the fields its kind uses and leaves the rest at their defaults, so
 * display() and debug() switch on the kind and read just those fields. to_error() wraps the fault
 * in a general Error under its display text, and transcription_error() gets it back out by type.
 */
#include "stt/stt.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace orvel::stt {
namespace {

const char* tf(bool b) {
    return b ? "true" : "false";
}

}  // namespace

nlohmann::ordered_json to_json(const SttWord& word) {
    nlohmann::ordered_json j;
    j["text"] = word.text;
    j["start_ms"] = word.start_ms;
    j["end_ms"] = word.end_ms;
    j["piece"] = word.piece;
    return j;
}

nlohmann::ordered_json words_to_json(const std::vector<SttWord>& words) {
    // Made as an array before the loop, so an empty list gives [] and not null.
    auto arr = nlohmann::ordered_json::array();
    for (const auto& w : words) arr.push_back(to_json(w));
    return arr;
}

TranscriptionError TranscriptionError::network(bool retriable) {
    TranscriptionError e;
    e.kind = Kind::Network;
    e.retriable = retriable;
    return e;
}

TranscriptionError TranscriptionError::api(std::uint16_t status) {
    // The status decides the flag here: 503 gives true, 404 gives false. The two-argument overload
    // lets the caller decide instead.
    return api(status, is_retriable_status(status));
}

TranscriptionError TranscriptionError::api(std::uint16_t status, bool retriable) {
    TranscriptionError e;
    e.kind = Kind::Api;
    e.status = status;
    e.retriable = retriable;
    return e;
}

TranscriptionError TranscriptionError::local(bool server_down) {
    TranscriptionError e;
    e.kind = Kind::Local;
    e.server_down = server_down;
    return e;
}

TranscriptionError TranscriptionError::unknown(std::string message) {
    TranscriptionError e;
    e.kind = Kind::Unknown;
    e.message = std::move(message);
    return e;
}

std::string TranscriptionError::display() const {
    switch (kind) {
        case Kind::Network: return fmt::format("Network error (retriable: {})", tf(retriable));
        case Kind::Api:
            return fmt::format("API error status {} (retriable: {})", status, tf(retriable));
        case Kind::Local:
            return fmt::format("Local server error (server_down: {})", tf(server_down));
        case Kind::Unknown: return message;
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a case; this return
    // covers a value outside the enum.
    return message;
}

std::string TranscriptionError::debug() const {
    switch (kind) {
        // Doubled braces are fmt's escape for a literal brace.
        case Kind::Network: return fmt::format("Network {{ retriable: {} }}", tf(retriable));
        case Kind::Api:
            return fmt::format("Api {{ status: {}, retriable: {} }}", status, tf(retriable));
        case Kind::Local: return fmt::format("Local {{ server_down: {} }}", tf(server_down));
        case Kind::Unknown: return "Unknown(" + text::debug_quoted(message) + ")";
    }
    return {};
}

Error TranscriptionError::to_error() const {
    return Error::with_cause(display(), *this);
}

const TranscriptionError* transcription_error(const Error& error) {
    return error.cause_as<TranscriptionError>();
}

}  // namespace orvel::stt
