#pragma once
// Engine runtimes ("sidecars"): the prebuilt sherpa-onnx and whisper.cpp
// servers the program downloads into <data dir>/sidecars/<runtime id>. The
// table of release assets per operating system and processor, where the
// server executable lives, installing with "sidecar-download-progress"
// events and cancel, and removal. Runtime ids are checked against the table
// before any path is built from them.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "stt/local/archive.hpp"
#include "stt/local/download_sources.hpp"
#include "stt/local/engine_events.hpp"

namespace orvel::stt {

inline constexpr std::string_view kSidecarsLogTarget = "orvel_voice::stt::sidecars";
inline constexpr std::string_view kSidecarProgressEvent = "sidecar-download-progress";
inline constexpr std::string_view kSherpaOnnx = "sherpa-onnx";
inline constexpr std::string_view kWhisperCpp = "whisper-cpp";
inline constexpr std::string_view kSherpaVersion = "v1.12.28";
inline constexpr std::string_view kWhisperVersion = "v1.9.2";

// This build's names, as the table spells them.
std::string_view build_os();    // "linux"
std::string_view build_arch();  // "x86_64", "aarch64"

struct SidecarDownloadInfo {
    std::string url;
    // Relative path of the server executable inside the runtime directory.
    std::string binary_path;
    bool is_archive = true;
    ArchiveKind kind = ArchiveKind::TarBz2;
    // Expected SHA-256 of the asset, when pinned.
    std::optional<std::string> sha256;
};

// "sherpa-onnx" and "whisper-cpp"; any other text is no runtime.
bool is_sidecar_id(std::string_view id);
const std::vector<std::string>& sidecar_ids();

std::optional<SidecarDownloadInfo> sidecar_download_info_for(std::string_view id,
                                                             std::string_view os,
                                                             std::string_view arch,
                                                             const DownloadSources& sources = {});

// <data dir>/sidecars, created when missing.
Result<std::filesystem::path> sidecars_dir();
// Fails with "Sidecar <id> not available on this platform" without a row.
Result<std::filesystem::path> sidecar_binary_path(std::string_view id);
bool sidecar_is_installed(std::string_view id);

// "whisper_base" -> "whisper-cpp", the three archive models -> "sherpa-onnx".
std::optional<std::string> model_id_to_sidecar_id(std::string_view model_id);
Result<std::filesystem::path> sidecar_path_for_model(std::string_view model_id);
bool sidecar_installed_for_model(std::string_view model_id);
bool sidecar_available_for_model(std::string_view model_id);

// {"sidecar_id", "downloaded_bytes", "total_bytes", "percent"}, in that order.
nlohmann::ordered_json sidecar_progress_payload(std::string_view id, std::uint64_t downloaded,
                                                std::optional<std::uint64_t> total);

// A limit of the sources, else the fixed caps (no release table names a
// runtime's size): 256 MiB to download, 1 GiB unpacked.
DownloadLimits sidecar_download_limits(std::string_view id, const DownloadSources& sources = {});

// Removes the runtime's directory; succeeds when there is none. Fails with
// "Unknown sidecar: <id>" for any id outside the table.
Result<void> uninstall_sidecar(std::string_view id);

// Downloads, verifies and unpacks the runtime for this build's platform,
// within its limits, and returns the server executable's path (mode 0755),
// which must be an ELF program for this build's processor. The new tree
// replaces the runtime directory only once it is complete, so a failure at
// any step leaves the earlier installation (or none) as it was.
runtime::Task<Result<std::filesystem::path>> download_sidecar_with_progress(
    EventSink events, std::string id, runtime::CancellationToken cancel,
    DownloadSources sources = {});

}  // namespace orvel::stt
