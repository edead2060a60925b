// Build tool: writes the program's three cue sounds as 16-bit mono WAV files.
//
//   orvel-cue-gen OUT_DIR
//
// Short sine chimes with soft edges: rising for the start of a dictation,
// falling for its end, one low note for a start hidden in the tray.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

struct Note {
    double hz;
    double seconds;
};

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

std::vector<std::int16_t> render(const std::vector<Note>& notes, double gain) {
    std::vector<std::int16_t> samples;
    for (const Note& n : notes) {
        const int count = static_cast<int>(n.seconds * kRate);
        const int edge = kRate / 200;  // 5 ms fade in and out: no clicks
        for (int i = 0; i < count; ++i) {
            double env = 1.0;
            if (i < edge) env = static_cast<double>(i) / edge;
            if (count - i < edge) env = static_cast<double>(count - i) / edge;
            // A gentle decay makes each note a chime rather than a beep.
            env *= std::exp(-3.0 * i / count);
            const double x = std::sin(2.0 * std::numbers::pi * n.hz * i / kRate);
            samples.push_back(static_cast<std::int16_t>(std::lround(x * env * gain * 32767.0)));
        }
    }
    return samples;
}

bool write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
    std::string out;
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out += "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, kRate);
    put_u32(out, kRate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvel-cue-gen OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    const struct {
        const char* name;
        std::vector<Note> notes;
    } cues[] = {
        {"dictation-started", {{659.25, 0.09}, {987.77, 0.14}}},
        {"dictation-ended", {{987.77, 0.09}, {659.25, 0.14}}},
        {"started-in-background", {{523.25, 0.18}}},
    };
    for (const auto& cue : cues) {
        const auto path = dir / (std::string(cue.name) + ".wav");
        if (!write_wav(path, render(cue.notes, 0.5))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
