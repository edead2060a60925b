/*
 * Encodes mono float samples into an Ogg Opus stream in memory and decodes such a stream back,
 * with libopus for the packets and libogg for the pages. encode writes two header packets and then
 * 20 ms audio packets; decode tells them apart by their position in the stream. Both sides depend
 * on the same bookkeeping: the header's pre-skip marks the codec delay at the start and the last
 * granule position marks the end, both in 48 kHz units. decode cuts its output to that range,
 * which brings back the original sample count.
 */
#include "history/ogg_opus.hpp"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace orvel::history::ogg_opus {
namespace {

constexpr std::size_t kPacketBytes = 7662;
constexpr int kMaxFrame = 5760;  // 120 ms at 48 kHz, per channel
constexpr std::string_view kVendor = "orvel-voice";

// These deleters release the codec state on the many early error returns below.
struct EncoderCloser {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct DecoderCloser {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// Owns libogg's buffers for one logical stream. A copy would share those pointers and free them
// twice, so copying is deleted.
class StreamState {
public:
    explicit StreamState(int serial) { ogg_stream_init(&os_, serial); }
    ~StreamState() { ogg_stream_clear(&os_); }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;
    ogg_stream_state* get() { return &os_; }

private:
    ogg_stream_state os_{};
};

// Owns the buffer of raw input bytes. Pages taken from it point into that buffer, so it has to
// outlive their use.
class SyncState {
public:
    SyncState() { ogg_sync_init(&oy_); }
    ~SyncState() { ogg_sync_clear(&oy_); }
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;
    ogg_sync_state* get() { return &oy_; }

private:
    ogg_sync_state oy_{};
};

// Ogg Opus header fields are little-endian. Writing byte by byte gives the same result on any
// host: 312 (0x0138) becomes 38 01.
void put_le16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_le32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}
std::uint16_t get_le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit.
std::uint32_t get_le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// A page only points into libogg's memory, which later calls reuse, so its bytes are copied out at
// once.
void append_page(std::vector<std::uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Hands one packet to the stream; `flush` ends the page right after it (the
// two headers each stand on pages of their own).
void write_packet(StreamState& stream, std::vector<std::uint8_t>& out,
                  std::vector<unsigned char>& data, std::int64_t granule, std::int64_t packetno,
                  bool bos, bool eos, bool flush) {
    ogg_packet op{};
    op.packet = data.data();
    op.bytes = static_cast<long>(data.size());
    op.b_o_s = bos ? 1 : 0;
    op.e_o_s = eos ? 1 : 0;
    op.granulepos = granule;
    op.packetno = packetno;
    // libogg copies the payload here, so the caller may discard or reuse `data` afterwards.
    ogg_stream_packetin(stream.get(), &op);
    ogg_page page;
    // Without a flush, pageout gives a page only once enough data has gathered, so several audio
    // packets share one. The last packet must flush, or what is still buffered would be missing
    // from the output.
    if (flush) {
        while (ogg_stream_flush(stream.get(), &page) != 0) append_page(out, page);
    } else {
        while (ogg_stream_pageout(stream.get(), &page) != 0) append_page(out, page);
    }
}

Error opus_error(const char* what, int code) {
    return Error(std::string(what) + ": " + opus_strerror(code));
}

}  // namespace

// These are the rates libopus accepts. Each divides 48000 evenly, which encode needs for its
// whole-number factor.
bool is_opus_rate(std::uint32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

Result<std::vector<std::uint8_t>> encode(std::span<const float> samples, std::uint32_t rate) {
    if (!is_opus_rate(rate)) return fail("opus: unsupported sample rate " + std::to_string(rate));
    int err = OPUS_OK;
    std::unique_ptr<OpusEncoder, EncoderCloser> enc(
        opus_encoder_create(static_cast<opus_int32>(rate), 1, OPUS_APPLICATION_VOIP, &err));
    if (err != OPUS_OK || !enc) return std::unexpected(opus_error("opus encoder", err));
    if (int r = opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(32000)); r != OPUS_OK)
        return std::unexpected(opus_error("opus bitrate", r));
    // The encoder's delay, in samples at the input rate.
    opus_int32 lookahead = 0;
    if (int r = opus_encoder_ctl(enc.get(), OPUS_GET_LOOKAHEAD(&lookahead)); r != OPUS_OK)
        return std::unexpected(opus_error("opus lookahead", r));

    // `u` is the number of 48 kHz ticks per input sample and `n` the samples in a 20 ms frame. At
    // 16000 Hz they are 3 and 320, and a lookahead of 104 gives a pre-skip of 312.
    const std::uint32_t u = 48000 / rate;
    const std::uint64_t pre_skip = static_cast<std::uint64_t>(lookahead) * u;
    const std::size_t n = rate / 50;
    const std::uint64_t total = samples.size();
    const std::uint64_t skip_in = (pre_skip + u - 1) / u;
    // Rounds up over the input plus the delay, so that the delayed tail is also encoded. One
    // second at 16000 Hz takes (16000 + 104 + 319) / 320 = 51 frames, not 50. With that lookahead
    // an empty input still gets one frame, which carries the end-of-stream mark.
    const std::uint64_t frames = (total + skip_in + n - 1) / n;

    std::random_device rd;
    // The serial number identifies the logical stream within the file; the mask keeps it
    // non-negative as an int.
    StreamState stream(static_cast<int>(rd() & 0x7fffffff));
    std::vector<std::uint8_t> out;

    // The last two bytes are the version and the channel count. With the fields added below the
    // packet is 19 bytes long, the minimum decode accepts.
    std::vector<unsigned char> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
    put_le16(head, static_cast<std::uint16_t>(pre_skip));
    // Players treat this rate as information only, but decode uses it to return samples at the
    // rate they came in.
    put_le32(head, rate);
    put_le16(head, 0);  // output gain
    head.push_back(0);  // channel mapping family: mono/stereo
    write_packet(stream, out, head, 0, 0, true, false, true);

    std::vector<unsigned char> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    put_le32(tags, static_cast<std::uint32_t>(kVendor.size()));
    tags.insert(tags.end(), kVendor.begin(), kVendor.end());
    put_le32(tags, 0);  // no user comments
    write_packet(stream, out, tags, 0, 1, false, false, true);

    // For one second at 16000 Hz this is 16000 * 3 + 312 = 48312. The pre-skip is included because
    // granule positions count it too.
    const std::int64_t final_granule = static_cast<std::int64_t>(total * u + pre_skip);
    std::vector<float> frame(n);
    std::vector<unsigned char> packet(kPacketBytes);
    std::int64_t granule = 0;
    for (std::uint64_t j = 0; j < frames; ++j) {
        // Clears the previous frame, so that a partly filled frame ends in silence and a frame
        // wholly past the input is silent.
        std::fill(frame.begin(), frame.end(), 0.0f);
        const std::uint64_t from = j * n;
        if (from < total) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, total - from));
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), take, frame.begin());
        }
        const int len = opus_encode_float(enc.get(), frame.data(), static_cast<int>(n),
                                          packet.data(), static_cast<opus_int32>(packet.size()));
        if (len < 0) return std::unexpected(opus_error("opus encode", len));
        // Measured in 48 kHz units whatever the input rate, so a 20 ms packet adds 960 to the
        // granule position.
        const int duration = opus_packet_get_nb_samples(packet.data(), len, 48000);
        if (duration < 0) return std::unexpected(opus_error("opus packet", duration));
        const bool last = j + 1 == frames;
        // The last packet carries the end trim: the final granule counts the
        // real samples only, so the zeros that flushed the delay are dropped.
        granule = last ? std::max(granule, final_granule) : granule + duration;
        // Only the first `len` bytes of the reused buffer belong to this packet. Audio packets are
        // numbered from 2, after the two headers.
        std::vector<unsigned char> data(packet.begin(), packet.begin() + len);
        write_packet(stream, out, data, granule, static_cast<std::int64_t>(j) + 2, false, last,
                     last);
    }
    return out;
}

Result<Decoded> decode(std::span<const std::uint8_t> bytes) {
    SyncState sync;
    char* buffer = ogg_sync_buffer(sync.get(), static_cast<long>(bytes.size()));
    if (!buffer) return fail("ogg: out of memory");
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    // The whole input is handed over at once, so a later result of 0 from pageout means the end of
    // the data, not a wait for more.
    ogg_sync_wrote(sync.get(), static_cast<long>(bytes.size()));

    std::unique_ptr<StreamState> stream;
    int serial = 0;
    std::int64_t packet_index = 0;
    int channels = 0;
    Decoded out;
    std::unique_ptr<OpusDecoder, DecoderCloser> dec;
    std::vector<float> pcm;
    std::vector<float> decoded;  // first channel, from the stream's start

    ogg_page page;
    while (true) {
        const int got = ogg_sync_pageout(sync.get(), &page);
        if (got == 0) break;
        if (got < 0) continue;  // skipped bytes that were no page
        if (!stream) {
            // Pages before the first beginning-of-stream page are skipped. The stream that page
            // starts is the one decoded, and its serial number filters the rest.
            if (!ogg_page_bos(&page)) continue;
            serial = ogg_page_serialno(&page);
            stream = std::make_unique<StreamState>(serial);
        }
        if (ogg_page_serialno(&page) != serial) continue;  // another logical stream
        if (ogg_stream_pagein(stream->get(), &page) != 0) return fail("ogg: bad page");
        // A page on which no packet ends has position -1 and is passed over, so the last real
        // position remains as the end mark.
        if (const std::int64_t g = ogg_page_granulepos(&page); g >= 0) out.final_granule = g;
        ogg_packet op;
        while (true) {
            const int p = ogg_stream_packetout(stream->get(), &op);
            if (p == 0) break;
            if (p < 0) continue;  // a gap in the stream
            const auto* data = op.packet;
            const auto size = static_cast<std::size_t>(op.bytes);
            // The first packet has to be the identification header, since the decoder and its
            // buffer are set up from it.
            if (packet_index == 0) {
                if (size < 19 || std::memcmp(data, "OpusHead", 8) != 0)
                    return fail("not an Ogg Opus stream");
                // Only the upper four bits mark an incompatible version: 1 passes, 16 is refused.
                if ((data[8] & 0xf0) != 0) return fail("unsupported Opus header version");
                channels = data[9];
                out.pre_skip = get_le16(data + 10);
                const std::uint32_t input_rate = get_le32(data + 12);
                // Mapping family 0 covers mono and stereo without a channel table; other layouts
                // would need one.
                if (data[18] != 0 || channels < 1 || channels > 2)
                    return fail("unsupported Opus channel mapping");
                // libopus can decode to any of its rates, so a header rate it does not support,
                // such as 44100, falls back to 48000.
                out.sample_rate = is_opus_rate(input_rate) ? input_rate : 48000;
                int err = OPUS_OK;
                dec.reset(
                    opus_decoder_create(static_cast<opus_int32>(out.sample_rate), channels, &err));
                if (err != OPUS_OK || !dec) return std::unexpected(opus_error("opus decoder", err));
                // Sized for the longest packet at the highest rate, so a packet at any lower rate
                // fits as well.
                pcm.resize(static_cast<std::size_t>(kMaxFrame) *
                           static_cast<std::size_t>(channels));
            } else if (packet_index == 1) {
                if (size < 8 || std::memcmp(data, "OpusTags", 8) != 0)
                    return fail("Ogg Opus stream without comment header");
            } else if (size > 0) {
                // The result counts samples per channel and the output is interleaved. For stereo,
                // the loop below takes indexes 0, 2, 4 and so on, which keeps the first channel
                // and drops the second.
                const int n = opus_decode_float(dec.get(), data, static_cast<opus_int32>(size),
                                                pcm.data(), kMaxFrame, 0);
                if (n < 0) return std::unexpected(opus_error("opus decode", n));
                for (int i = 0; i < n; ++i)
                    decoded.push_back(pcm[static_cast<std::size_t>(i * channels)]);
            }
            // Counts empty packets too, so the headers are recognised by position alone.
            ++packet_index;
        }
    }
    if (packet_index == 0 || !dec) return fail("not an Ogg Opus stream");

    // Pre-skip and granule positions count 48 kHz samples whatever rate the
    // stream was decoded at.
    const std::uint64_t rate = out.sample_rate;
    // Continuing the 16000 Hz example, begin is 312 / 3 = 104 and end is the smaller of 16320
    // decoded samples and 48312 / 3 = 16104, which leaves the original 16000.
    const std::uint64_t begin = std::uint64_t{out.pre_skip} * rate / 48000;
    // Without any granule position, everything decoded after the pre-skip is kept.
    std::uint64_t end = decoded.size();
    if (out.final_granule >= 0)
        end = std::min<std::uint64_t>(end,
                                      static_cast<std::uint64_t>(out.final_granule) * rate / 48000);
    // If the pre-skip covers all there is, as for an encoded empty input, the result is a success
    // with no samples.
    if (begin < end)
        out.samples.assign(decoded.begin() + static_cast<std::ptrdiff_t>(begin),
                           decoded.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

}  // namespace orvel::history::ogg_opus
