/*
 * Writes 16-bit PCM WAV data in memory and uploads it to a Whisper-style transcription endpoint.
 * transcribe_blocking converts the samples with wav_from_samples, moves the file into a multipart
 * form, sends it once and hands the reply body to whisper_verbose_outcome. The WAV functions keep
 * no state and are used by other providers too, so a change to their bytes reaches beyond this
 * one.
 */
#include "stt/cloud/groq.hpp"

#include <chrono>
#include <cmath>
#include <cstring>

#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/cloud/whisper_verbose.hpp"

namespace orvel::stt {
namespace {

// Low byte first, as WAV requires, whatever the host's byte order.
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// The shifts run 0, 8, 16, 24, so 16000 (0x3E80) is written as 80 3E 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// `samples` counts values over all channels, interleaved when there is more than one; `channels`
// changes only the header.
std::string create_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                       std::uint16_t channels) {
    // Sizes are taken modulo 2^32 as the header's fields are 32 bits wide.
    const auto data_len = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + samples.size() * 2);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
    put_u32(out, data_len + 36);
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 16);
    // Format 1 is uncompressed PCM, which is why the format chunk above is just 16 bytes long.
    put_u16(out, 1);
    put_u16(out, channels);
    put_u32(out, sample_rate);
    // Bytes per second, multiplied in 64 bits before narrowing: 16000 Hz with 2 channels gives
    // 16000 * 2 * 2 = 64000.
    put_u32(out,
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(sample_rate) * channels * 2));
    put_u16(out, static_cast<std::uint16_t>(channels * 2));
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_len);
    // The unsigned cast keeps the two's complement bits, so -1 is written as FF FF.
    for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::int16_t float_to_pcm16(float sample) {
    // Must come before the clamp: fmax ignores a NaN operand and would return -1, turning NaN into
    // -32767 instead of silence.
    if (std::isnan(sample)) return 0;
    const float clamped = std::fmin(std::fmax(sample, -1.0f), 1.0f);
    // 0.5 gives 16383.5 and so 16383. The range is symmetric, -32767 to 32767; -32768 never
    // occurs.
    return static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
}

std::vector<std::int16_t> floats_to_pcm16(std::span<const float> samples) {
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    for (float s : samples) out.push_back(float_to_pcm16(s));
    return out;
}

// Header offsets are written by hand, so any layout change must be made in create_wav as well. Two
// samples give 48 bytes, with 40 in the RIFF size and 4 in the data size; no samples give a bare
// 44-byte header.
std::string wav_from_samples(std::span<const float> samples, std::uint32_t sample_rate) {
    const std::size_t n = samples.size();
    const auto data_len = static_cast<std::uint32_t>(n * 2);
    std::string out;
    // Skips zero-filling the buffer, so the callback has to write every byte up to the size it
    // returns: 44 for the header, then 2 per sample.
    out.resize_and_overwrite(44 + 2 * n, [&](char* p, std::size_t size) {
        auto u32 = [](char* at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        auto u16 = [](char* at, std::uint16_t v) {
            at[0] = static_cast<char>(v & 0xFF);
            at[1] = static_cast<char>(v >> 8);
        };
        std::memcpy(p, "RIFF", 4);
        u32(p + 4, data_len + 36);
        std::memcpy(p + 8, "WAVEfmt ", 8);
        u32(p + 16, 16);
        u16(p + 20, 1);
        u16(p + 22, 1);
        u32(p + 24, sample_rate);
        u32(p + 28, static_cast<std::uint32_t>(static_cast<std::uint64_t>(sample_rate) * 2));
        u16(p + 32, 2);
        u16(p + 34, 16);
        std::memcpy(p + 36, "data", 4);
        u32(p + 40, data_len);
        char* d = p + 44;
        for (std::size_t i = 0; i < n; ++i)
            u16(d + 2 * i, static_cast<std::uint16_t>(float_to_pcm16(samples[i])));
        return size;
    });
    return out;
}

Result<GroqProvider> GroqProvider::create(std::string api_key, std::chrono::milliseconds timeout,
                                          std::optional<std::string> model, bool timestamps,
                                          std::string base_url) {
    log::debug(kGroqLogTarget, "Groq blocking HTTP client timeout: {}",
               cloud::format_timeout(timeout));
    auto client = cloud::make_client(timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    std::string chosen =
        model && !text::is_blank(*model) ? std::move(*model) : std::string(kDefaultModel);
    return GroqProvider(std::move(api_key), std::move(chosen), std::move(*client), timestamps,
                        std::move(base_url));
}

// Makes one attempt without retrying. The language and prompt are sent as given, even when blank.
Result<TranscriptionResult> GroqProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate,
    std::optional<std::string_view> prompt, std::optional<std::string_view> language) {
    const auto wav_started = std::chrono::steady_clock::now();
    log::info(kGroqLogTarget, "Creating WAV: {} samples at {}Hz", samples.size(), sample_rate);
    std::string wav = wav_from_samples(samples, sample_rate);
    const auto wav_ms = cloud::ms_since(wav_started);

    net::Multipart form;
    form.add_file("file", std::move(wav), "audio.wav", "audio/wav");
    form.add_text("model", model_);
    form.add_text("response_format", "verbose_json");
    if (timestamps_) {
        // The same field name is added twice on purpose: a multipart form carries a list as
        // repeated fields.
        form.add_text("timestamp_granularities[]", "word");
        form.add_text("timestamp_granularities[]", "segment");
    }
    if (language) form.add_text("language", std::string(*language));
    if (prompt) {
        // Logs the prompt's length, not its words.
        log::debug(kGroqLogTarget, "Groq transcription prompt ({} chars)",
                   text::char_count(*prompt));
        form.add_text("prompt", std::string(*prompt));
    }

    net::Request req = net::Request::post(base_url_ + "/openai/v1/audio/transcriptions");
    req.add_header("Authorization", cloud::bearer(api_key_));
    req.set_multipart(std::move(form));

    const auto http_started = std::chrono::steady_clock::now();
    auto reply = cloud::send(client_, req, attempt_bounds());
    // With no response head there is no HTTP time worth logging, so this case returns first with a
    // classified error. A failure after the head falls through, gets its timing logged and is
    // returned as an unknown transport error.
    if (!reply && !reply.error().head_received) {
        return std::unexpected(cloud::classified_transport_error(reply.error()));
    }
    log::info(kGroqLogTarget, "STT timing: wav_ms={} http_ms={} model={}", wav_ms,
              cloud::ms_since(http_started), model_);
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));
    if (!reply->ok()) return std::unexpected(cloud::api_error(reply->status));

    auto outcome = whisper_verbose_outcome(reply->body);
    // A success status with a body that cannot be read is still a failure for the caller.
    if (!outcome) return std::unexpected(cloud::unknown_error(outcome.error().to_string()));
    TranscriptionResult result;
    result.text = std::move(outcome->text);
    // The language comes from the parsed reply, not from the caller's argument.
    result.language = std::move(outcome->language);
    result.words = std::move(outcome->words);
    result.confidence = outcome->confidence;
    return result;
}

// Builds the header through cloud::bearer, as transcribe_blocking does, so the check presents the
// key in the same form.
net::Request groq_key_check_request(std::string_view base_url, std::string_view api_key) {
    net::Request req = net::Request::get(std::string(base_url) + "/openai/v1/models");
    req.add_header("Authorization", cloud::bearer(api_key));
    return req;
}

}  // namespace orvel::stt
