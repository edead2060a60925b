#pragma once
// The store of the downloadable on-device speech models: the fixed table of
// the four known models, where each lives under the per-user data directory
// (~/.local/share/orvel/models), whether it is installed, and the sherpa-onnx
// engine's command line derived from an extracted model directory. Stateless:
// every call reads the table and the file system afresh. Model ids are
// compared exactly.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "stt/local/download_sources.hpp"

namespace orvel::stt {

inline constexpr std::string_view kModelsLogTarget = "orvel_voice::stt::models";
// The one port every engine server listens on, on 127.0.0.1.
inline constexpr std::uint16_t kEnginePort = 10080;

// Which download base a model's file lives under.
enum class ModelHost { SherpaModels, WhisperModels };

struct ModelInfo {
    std::string id;
    // The default download location (the host's base, "/", the asset).
    std::string url;
    // Name of the downloaded file in the models directory.
    std::string file_name;
    // Expected SHA-256 of the download, 64 lower-case hex digits.
    std::optional<std::string> sha256;
    std::uint64_t size_mb = 0;
    ModelHost host = ModelHost::SherpaModels;
    std::string asset;  // file name at the host

    // An archive model is unpacked into a directory named by its id; any other
    // is a single file used in place.
    bool is_archive() const;
};

// "sensevoice", "whisper_base", "parakeet_tdt_06b", "moonshine_small".
const std::vector<ModelInfo>& known_models();
const ModelInfo* find_model(std::string_view id);

// The download address of a model under the given bases.
std::string model_download_url(const ModelInfo& info, const DownloadSources& sources);
// The digest a download must have: a pin of the sources, else the table's.
std::optional<std::string> expected_model_sha256(const ModelInfo& info,
                                                 const DownloadSources& sources);
// A limit of the sources, else twice the table's size for the transfer and
// four times it for what an archive unpacks to.
DownloadLimits model_download_limits(const ModelInfo& info, const DownloadSources& sources);

// The program's folder in the per-user data directory: $XDG_DATA_HOME when it
// is absolute, else ~/.local/share, joined with "orvel". Not created. Fails
// with "No project dir" when no home directory is known.
Result<std::filesystem::path> app_data_dir();

// <data dir>/models, created with its parents when missing.
Result<std::filesystem::path> model_dir();
// The model's directory (archive models) or file (single-file models).
Result<std::filesystem::path> model_path(std::string_view id, const ModelInfo& info);
// <models>/<file_name>.part
Result<std::filesystem::path> download_part_dest(std::string_view id, const ModelInfo& info);
// Something is at `p` (a link counts, not followed); errors give false.
bool exists_entry(const std::filesystem::path& p);
// Removes `p` with all it holds; a failure is ignored.
void remove_tree_quietly(const std::filesystem::path& p);

// Archive model: its directory exists. Single-file model: anything exists at
// its path. Unknown ids and errors give false.
bool is_installed(std::string_view id);

// The directory holding the model's "tokens.txt": the model path itself or
// its one subdirectory.
Result<std::filesystem::path> sherpa_zipformer_model_root(const std::filesystem::path& dir);
// The sherpa-onnx server's arguments for a model root: the Moonshine form,
// else the SenseVoice form, else the transducer form.
Result<std::vector<std::string>> sherpa_zipformer_server_args(const std::filesystem::path& root,
                                                              std::uint16_t port);

// The path in double quotes with quotes, back-slashes and control characters
// escaped, as paths are written into messages.
std::string quoted_path(const std::filesystem::path& path);
// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvel::stt
