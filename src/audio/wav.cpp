/*
 * Turns the bytes of a WAVE file held in memory into a sound buffer. One pass over the chunks
 * picks up the format fields and a view of the sample bytes; after it the encoding and sizes are
 * judged and the bytes copied out unconverted. The format chunk has to come before the data chunk,
 * because the pass ends at the first data chunk.
 */
#include "audio/wav.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace orvel::audio {
namespace {

// The top byte is widened to unsigned before its shift, since a byte of 0x80 or more moved up 24
// places would not fit in a signed int. Bytes 44 AC 00 00 give 0xAC44, or 44100.
std::uint32_t u32le(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

}  // namespace

Result<alsa::PcmSound> decode_wav(std::span<const std::uint8_t> b) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        return fail("unrecognized format: not a RIFF/WAVE file");
    }
    bool have_fmt = false;
    std::uint16_t tag = 0, channels = 0, bits = 0, block_align = 0;
    std::uint32_t rate = 0;
    std::span<const std::uint8_t> data;
    bool have_data = false;

    std::size_t pos = 12;
    // Room for the 8-byte chunk header is checked first, so reading the id and size stays inside
    // the buffer and `avail` cannot wrap below zero.
    while (pos + 8 <= b.size()) {
        const std::uint8_t* h = b.data() + pos;
        const std::uint32_t size = u32le(h + 4);
        const std::size_t body = pos + 8;
        const std::size_t avail = b.size() - body;
        if (std::memcmp(h, "fmt ", 4) == 0) {
            if (size < 16 || size > avail) return fail("malformed WAVE format chunk");
            const std::uint8_t* f = b.data() + body;
            tag = u16le(f);
            channels = u16le(f + 2);
            rate = u32le(f + 4);
            block_align = u16le(f + 12);
            bits = u16le(f + 14);
            if (tag == kExtensible) {
                if (size < 40) return fail("malformed extensible WAVE format chunk");
                tag = u16le(f + 24);  // first two bytes of the sub-format GUID
            }
            have_fmt = true;
        } else if (std::memcmp(h, "data", 4) == 0) {
            // A streaming writer may leave the size unset or too large: take
            // what the file holds.
            data = b.subspan(body, std::min<std::size_t>(size, avail));
            // Kept apart from `data`, so an empty data chunk still counts as found and gives a
            // sound with no samples.
            have_data = true;
            break;
        }
        if (size > avail) break;
        pos = body + size + (size & 1);  // chunks are padded to even sizes
    }
    if (!have_fmt) return fail("WAVE file without a format chunk");
    if (!have_data) return fail("WAVE file without audio data");
    if (channels == 0 || rate == 0) return fail("WAVE file with no channels or no sample rate");

    alsa::PcmSound s;
    s.channels = channels;
    s.sample_rate = rate;
    if (tag == kPcm) {
        switch (bits) {
            case 8: s.format = alsa::SampleFormat::U8, s.bytes_per_sample = 1; break;
            case 16: s.format = alsa::SampleFormat::I16, s.bytes_per_sample = 2; break;
            // Samples stay packed in three bytes; `bytes_per_sample` tells them from the 32-bit
            // case, as both carry I32.
            case 24: s.format = alsa::SampleFormat::I32, s.bytes_per_sample = 3; break;
            case 32: s.format = alsa::SampleFormat::I32, s.bytes_per_sample = 4; break;
            default: return fail(fmt::format("unsupported PCM sample size of {} bits", bits));
        }
    } else if (tag == kFloat) {
        switch (bits) {
            case 32: s.format = alsa::SampleFormat::F32, s.bytes_per_sample = 4; break;
            case 64: s.format = alsa::SampleFormat::F64, s.bytes_per_sample = 8; break;
            default: return fail(fmt::format("unsupported float sample size of {} bits", bits));
        }
    } else {
        return fail(fmt::format("unsupported WAVE encoding {:#06x}", tag));
    }
    const std::size_t frame = static_cast<std::size_t>(s.bytes_per_sample) * channels;
    if (block_align != 0 && block_align != frame)
        return fail("WAVE block size does not match its format");
    // Drops a partial frame at the end: 1003 bytes of 16-bit stereo have frames of 4 bytes, so 250
    // frames or 1000 bytes are kept.
    s.data.assign(data.begin(),
                  data.begin() + static_cast<std::ptrdiff_t>(data.size() / frame * frame));
    return s;
}

}  // namespace orvel::audio
