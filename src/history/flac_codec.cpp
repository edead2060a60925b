/*
 * Converts mono 16-bit samples to a FLAC stream in memory and FLAC bytes back to float samples,
 * using libFLAC's stream interface. The library calls the callbacks here to move data, handing
 * each the buffer struct that encode or decode registered as its client pointer. Encoding must run
 * as settings, init, blocks, finish, because finish completes the stream. Decoding runs in one
 * call, with the callbacks gathering samples, rate and the first error for decode to examine
 * afterwards.
 */
#include "history/flac_codec.hpp"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace orvel::history::flac_codec {
namespace {

// Serves both as the encoder's block size and as the size of the copy buffer in encode, so each
// full pass of the loop supplies one FLAC block.
constexpr unsigned kBlockSize = 4096;

// Lets unique_ptr free the libFLAC object on every return path, including the early failures.
struct EncoderCloser {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
struct DecoderCloser {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

// A growable buffer with a write position, so libFLAC can seek back and
// rewrite STREAMINFO (total samples, MD5) once encoding ends.
struct MemoryOut {
    std::vector<std::uint8_t> bytes;
    // Equals the size while appending and is smaller after a seek back, when writes replace
    // existing bytes.
    std::size_t pos = 0;
};

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                        size_t bytes, uint32_t, uint32_t, void* client) {
    auto* out = static_cast<MemoryOut*>(client);
    // Growing the buffer can throw, and an exception must not travel through the C library's
    // frames, so it is turned into a status that stops the encoder.
    try {
        // Grows only when the write passes the end: 34 bytes at position 8 of a 5000-byte buffer
        // overwrite in place and the size stays 5000.
        if (out->pos + bytes > out->bytes.size()) out->bytes.resize(out->pos + bytes);
        std::memcpy(out->bytes.data() + out->pos, buffer, bytes);
        out->pos += bytes;
    } catch (...) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                      void* client) {
    auto* out = static_cast<MemoryOut*>(client);
    // The end itself is a valid position, for appending. Anything beyond is refused, so no
    // unwritten gap can appear in the stream.
    if (offset > out->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    out->pos = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                      void* client) {
    *offset = static_cast<const MemoryOut*>(client)->pos;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct MemoryIn {
    // A view of the caller's bytes, not a copy; they must stay alive until decode returns.
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    std::vector<float> samples;
    // Zero means no rate has been seen yet; decode relies on this in its last check.
    std::uint32_t rate = 0;
    std::optional<std::string> error;
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                      size_t* bytes, void* client) {
    auto* in = static_cast<MemoryIn*>(client);
    const std::size_t left = in->bytes.size() - in->pos;
    // Input that is used up is reported as end of stream with a count of zero. Otherwise at most
    // the requested number of bytes is copied, and the count is set to what was really delivered.
    if (left == 0 || *bytes == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const std::size_t n = std::min(left, *bytes);
    std::memcpy(buffer, in->bytes.data() + in->pos, n);
    in->pos += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus decode_write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                               const FLAC__int32* const buffer[], void* client) {
    auto* in = static_cast<MemoryIn*>(client);
    const unsigned bits = frame->header.bits_per_sample;
    // Guards the shift below, which needs a depth from 1 to 32. The message is stored because
    // aborting alone would leave decode with only the decoder's state to report.
    if (bits == 0 || bits > 32) {
        in->error = "flac decode: unsupported sample depth";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Half the value range of the depth: at 16 bits this is 32768, so -32768 becomes -1.0 and
    // 16384 becomes 0.5. Only the first channel is read, which matches the mono streams encode
    // produces.
    const double scale = static_cast<double>(std::uint64_t{1} << (bits - 1));
    in->rate = frame->header.sample_rate;
    try {
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            in->samples.push_back(static_cast<float>(buffer[0][i] / scale));
    } catch (...) {
        // Aborting makes the processing call in decode return false, so a failed allocation
        // surfaces as an error instead of a shortened recording.
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Gives the rate even when no audio frame follows, as in a stream encoded from zero samples.
void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<MemoryIn*>(client)->rate = metadata->data.stream_info.sample_rate;
}

void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto* in = static_cast<MemoryIn*>(client);
    // Keeps the first error, since later ones are often consequences of it. The decoder may resume
    // after damage, but a stored error still makes decode fail as a whole.
    if (!in->error)
        in->error = std::string("flac decode: ") + FLAC__StreamDecoderErrorStatusString[status];
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(std::span<const std::int16_t> samples,
                                         std::uint32_t rate) {
    std::unique_ptr<FLAC__StreamEncoder, EncoderCloser> enc(FLAC__stream_encoder_new());
    if (!enc) return fail("flac config: out of memory");
    // The settings must be made before init, as libFLAC refuses them afterwards. The chain stops
    // at the first refusal.
    bool ok = FLAC__stream_encoder_set_channels(enc.get(), 1) &&
              FLAC__stream_encoder_set_bits_per_sample(enc.get(), 16) &&
              FLAC__stream_encoder_set_sample_rate(enc.get(), rate) &&
              FLAC__stream_encoder_set_blocksize(enc.get(), kBlockSize) &&
              FLAC__stream_encoder_set_total_samples_estimate(enc.get(), samples.size());
    if (!ok) return fail("flac config: settings refused");
    MemoryOut out;
    const auto init =
        FLAC__stream_encoder_init_stream(enc.get(), write_cb, seek_cb, tell_cb, nullptr, &out);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return fail(std::string("flac config: ") + FLAC__StreamEncoderInitStatusString[init]);

    // libFLAC takes samples as 32-bit integers, so each block is widened while being copied into
    // this reused buffer.
    std::vector<FLAC__int32> block(kBlockSize);
    // 10000 samples go in as 4096, 4096 and 1808. With no samples the loop is skipped, and init
    // and finish still produce a stream without audio.
    for (std::size_t from = 0; from < samples.size(); from += kBlockSize) {
        const std::size_t n = std::min<std::size_t>(kBlockSize, samples.size() - from);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), n, block.begin());
        const FLAC__int32* channels[] = {block.data()};
        if (!FLAC__stream_encoder_process(enc.get(), channels, static_cast<uint32_t>(n))) {
            const auto state = FLAC__stream_encoder_get_state(enc.get());
            return fail(std::string("flac encode: ") + FLAC__StreamEncoderStateString[state]);
        }
    }
    // Flushes what the encoder still holds and goes back to complete the header through seek_cb,
    // so the bytes are final only after this succeeds.
    if (!FLAC__stream_encoder_finish(enc.get())) {
        const auto state = FLAC__stream_encoder_get_state(enc.get());
        return fail(std::string("flac write: ") + FLAC__StreamEncoderStateString[state]);
    }
    out.bytes.resize(std::max(out.pos, out.bytes.size()));
    return std::move(out.bytes);
}

Result<Decoded> decode(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<FLAC__StreamDecoder, DecoderCloser> dec(FLAC__stream_decoder_new());
    if (!dec) return fail("flac decode: out of memory");
    MemoryIn in;
    in.bytes = bytes;
    // The null arguments are the optional seek, tell, length and end-of-file callbacks; the input
    // is only read forwards, so read_cb is enough.
    const auto init =
        FLAC__stream_decoder_init_stream(dec.get(), read_cb, nullptr, nullptr, nullptr, nullptr,
                                         decode_write_cb, metadata_cb, error_cb, &in);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return fail(std::string("flac decode: ") + FLAC__StreamDecoderInitStatusString[init]);
    const bool done = FLAC__stream_decoder_process_until_end_of_stream(dec.get());
    // Checked before the return value because the decoder can recover from a damaged frame and
    // still finish; the stored text is also more specific than the decoder state.
    if (in.error) return fail(*in.error);
    if (!done) {
        const auto state = FLAC__stream_decoder_get_state(dec.get());
        return fail(std::string("flac decode: ") + FLAC__StreamDecoderStateString[state]);
    }
    // Still zero when neither the stream header nor a frame supplied a usable rate, and samples
    // without a rate have no defined duration.
    if (in.rate == 0) return fail("flac decode: not a FLAC stream");
    return Decoded{std::move(in.samples), in.rate};
}

}  // namespace orvel::history::flac_codec
