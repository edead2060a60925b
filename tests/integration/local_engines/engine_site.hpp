#pragma once
// Shared pieces of the local engine tests: a loopback download site laid out
// like the upstream release and model hosts, a recorder of the events the
// downloads send, an isolated data directory, and engine files placed
// directly where the installer would put them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "peers/engine_fixture.hpp"
#include "peers/http_server.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "runtime/runtime.hpp"
#include "stt/local/download_sources.hpp"
#include "stt/local/model_store.hpp"
#include "stt/local/runtime_installer.hpp"

namespace orvel::stt::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kSherpaAssetPath =
    "/releases/sherpa/v1.12.28/sherpa-onnx-v1.12.28-linux-x64-shared-no-tts.tar.bz2";
inline constexpr const char* kWhisperAssetPath =
    "/releases/whisper/v1.9.2/whisper-bin-ubuntu-x64.tar.gz";
inline constexpr const char* kSenseVoicePath =
    "/models/sherpa/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2";
inline constexpr const char* kWhisperModelPath = "/models/whisper/ggml-base.bin";

class EngineSite {
public:
    test::HttpServer server;

    DownloadSources sources() const {
        DownloadSources s;
        s.sherpa_models_base = server.url("/models/sherpa");
        s.whisper_models_base = server.url("/models/whisper");
        s.sherpa_release_base = server.url("/releases/sherpa");
        s.whisper_release_base = server.url("/releases/whisper");
        return s;
    }

    // Everything a whole road needs, each body in a few pieces so the
    // progress events come one per piece.
    void serve_all() {
        server.on("GET", kSherpaAssetPath, in_pieces(test::sherpa_runtime_asset()));
        server.on("GET", kWhisperAssetPath, in_pieces(test::whisper_runtime_asset()));
        server.on("GET", kSenseVoicePath, in_pieces(test::sensevoice_model_asset()));
        server.on("GET", kWhisperModelPath, in_pieces(test::whisper_model_asset()));
    }

    static test::Reply in_pieces(const std::string& body, int pieces = 4,
                                 std::chrono::milliseconds gap = 20ms) {
        std::vector<test::ReplyChunk> chunks;
        const std::size_t size = (body.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < body.size(); at += size) {
            chunks.push_back({body.substr(at, size), at == 0 ? 0ms : gap});
        }
        return test::Reply::stream(std::move(chunks));
    }
};

// The events a download sent, in order.
class EventLog {
public:
    EventSink sink() {
        return [this](std::string_view name, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(name), payload);
            if (on_event_) on_event_(events_.size());
        };
    }
    // Runs after every event with the number of events so far.
    void on_event(std::function<void(std::size_t)> f) { on_event_ = std::move(f); }
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
    std::function<void(std::size_t)> on_event_;
};

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline fs::path data_dir() {
    return *app_data_dir();
}

// The stand-in placed as an installed runtime.
inline fs::path place_runtime(std::string_view sidecar) {
    const fs::path exe = *sidecar_binary_path(sidecar);
    fs::create_directories(exe.parent_path());
    fs::copy_file(test::stand_in_engine_path(), exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms(0755));
    return exe;
}

// An installed SenseVoice model (one root folder, as its archive unpacks)
// and an installed whisper model; both hold the engine phrases' grammar.
inline fs::path place_sensevoice() {
    const fs::path root = data_dir() / "models/sensevoice/sherpa-onnx-sense-voice";
    fs::create_directories(root);
    test::write_file(root / "tokens.txt", "<s> 0\n");
    test::write_file(root / "model.int8.onnx",
                     test::onnx_model_file(test::jsgf_grammar(test::engine_phrases())));
    return root;
}
inline fs::path place_whisper_model() {
    const fs::path file = data_dir() / "models/ggml-whisper-base.bin";
    fs::create_directories(file.parent_path());
    test::write_file(file, test::whisper_model_asset());
    return file;
}

// The NUL-separated strings of /proc/<pid>/<what> (cmdline, environ). The
// kernel closes the spawn's report pipe before the new program's arguments
// and environment are in place, so a child just started may show none yet.
inline std::vector<std::string> proc_strings_of(pid_t pid, const char* what) {
    const fs::path path = fs::path("/proc") / std::to_string(pid) / what;
    std::string raw;
    test::wait_until([&] { return !(raw = test::read_file(path)).empty(); }, 10s);
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return args;
}

// The command line of a running process.
inline std::vector<std::string> cmdline_of(pid_t pid) {
    return proc_strings_of(pid, "cmdline");
}

// Whether something accepts connections on the loopback port.
inline bool port_open(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Blocks on a task of the shared run time.
template <class T>
T run(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

}  // namespace orvel::stt::testing
