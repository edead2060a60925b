#pragma once
// Where local models and engine runtimes are downloaded from. The defaults are
// the upstream projects' public release locations; tests (and mirrors) replace
// the bases with their own servers. Pins add SHA-256 digests beyond the
// built-in tables, keyed by model id or runtime id; limits replace the size
// bounds the tables give (tests use small ones).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orvel::stt {

// How much one download may bring and its archive may unpack to. A model's
// come from the size its table names, a runtime's are fixed caps.
struct DownloadLimits {
    std::uint64_t transfer_bytes = 0;
    std::uint64_t unpacked_bytes = 0;
};

struct DownloadSources {
    // Model archives of the sherpa-onnx project ("asr-models" release tag).
    std::string sherpa_models_base =
        "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models";
    // The whisper.cpp model repository's main branch.
    std::string whisper_models_base = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
    // Engine runtime releases; the version and asset name follow.
    std::string sherpa_release_base = "https://github.com/k2-fsa/sherpa-onnx/releases/download";
    std::string whisper_release_base = "https://github.com/ggml-org/whisper.cpp/releases/download";
    // 64 lower-case hex digits by model id or runtime id; wins over the table.
    std::map<std::string, std::string, std::less<>> pinned_sha256;
    // By model id or runtime id; wins over the tables' bounds.
    std::map<std::string, DownloadLimits, std::less<>> limits;
};

}  // namespace orvel::stt
