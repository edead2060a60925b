/*
 * Produces test signals, either by running espeak-ng and sox as child processes or by computing a
 * sine directly. Speech goes through a temporary WAV file that sox converts to raw signed 16-bit
 * mono at 16 kHz; sox noise and tones arrive in that form directly, and both are then scaled to
 * floats. Failures surface as an empty vector, so callers should check the size first.
 */
#include "sound_fixtures.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "peers/test_env.hpp"

extern char** environ;

namespace orvel::test {

std::string run_capture(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 places on descriptor
    // 1 does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end before reading, or read() would never report the end of
    // the output.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[65536];
        ssize_t got;
        // Reading to the end comes before waitpid: a child with more output than the pipe holds
        // would otherwise block while the parent waits for it.
        while ((got = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(got));
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    }
    close(fds[0]);
    return out;
}

namespace {
std::vector<float> s16_to_float(const std::string& raw) {
    std::vector<float> out(raw.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        // Maps -32768 to -1.0 and 32767 to just under 1.0.
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
}
}  // namespace

std::vector<float> espeak_speech_16k(const std::string& text, const std::string& voice) {
    TempDir dir("orvel-speech");
    const auto wav = (dir / "speech.wav").string();
    if (run_capture({"espeak-ng", "-v", voice, "-w", wav, text}).size() != 0) return {};
    if (!std::filesystem::exists(wav)) return {};
    // -R: the conversion's dither is the same on every run.
    return s16_to_float(run_capture({"sox", "-R", wav, "-t", "raw", "-r", "16000", "-c", "1", "-b",
                                     "16", "-e", "signed", "-"}));
}

std::vector<float> sox_synth_16k(double seconds, const std::vector<std::string>& synth_args) {
    // -R: the same noise on every run.
    std::vector<std::string> argv = {
        "sox", "-R", "-n", "-t", "raw",    "-r", "16000", "-c",
        "1",   "-b", "16", "-e", "signed", "-",  "synth", std::to_string(seconds)};
    argv.insert(argv.end(), synth_args.begin(), synth_args.end());
    return s16_to_float(run_capture(argv));
}

std::vector<float> sine(double freq, double rate, std::size_t n, float amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * freq *
                                                         static_cast<double>(i) / rate));
    }
    return out;
}

}  // namespace orvel::test
