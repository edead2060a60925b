#pragma once
// The exchange with the whisper.cpp server: one POST of the recording as a
// WAV file to http://127.0.0.1:<port>/inference with "response_format"
// "json", and the reply's "text" (or its "error"). Blocking.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/error.hpp"
#include "stt/local/local_protocol_ws.hpp"
#include "stt/local/model_store.hpp"

namespace orvel::stt {

// Connecting, sending and reading the whole reply, recognition included.
inline constexpr std::chrono::seconds kWhisperHttpTimeout{300};

// A 44-byte PCM header, mono, 16-bit, then the samples: each x * 32767
// rounded half away from zero and clamped; NaN gives 0.
std::string whisper_wav(std::span<const float> samples, std::uint32_t sample_rate);
std::int16_t rounded_pcm16(float sample);

// The engine's text, untrimmed. An engine that cannot be reached, runs out of
// time or answers 502/503/504 is TranscriptionError::Local with server_down. A
// refused connection is tried again while `retry` says so; `report`, when
// given, learns of a time-out.
// `stop` ends the exchange at once when cancelled ("cancelled").
Result<std::string> transcribe_via_whisper_http(
    std::string wav, std::uint16_t port = kEnginePort,
    std::chrono::milliseconds timeout = kWhisperHttpTimeout, const ConnectRetry& retry = {},
    ExchangeReport* report = nullptr, std::optional<runtime::CancellationToken> stop = {});

}  // namespace orvel::stt
