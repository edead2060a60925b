#pragma once
// Model downloads: the shared streaming download into a ".part" file (cancel,
// progress after every chunk, a bound on its size), the clean-up after a
// failed one, and the download of one local model with
// "model-download-progress" events. A file is verified against its pinned
// SHA-256 and checked to be a model of its engine's format before it gets
// its final name, and an archive model is unpacked, within its bound, into a
// temporary folder that is renamed into place only when the whole archive
// has been unpacked and its model files checked.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "stt/local/download_sources.hpp"
#include "stt/local/engine_events.hpp"

namespace orvel::stt {

inline constexpr std::string_view kDownloadLogTarget = "orvel_voice::stt::download";
inline constexpr std::string_view kModelProgressEvent = "model-download-progress";
// The whole transfer: connect, request and the complete body.
inline constexpr std::chrono::seconds kDownloadTimeout{3600};

// Bytes written so far and the announced total, after every chunk.
using DownloadProgressFn =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// downloaded / total * 100 in 32-bit floating point; none without a total or
// when the quotient is not finite (a total of 0).
std::optional<float> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// {"model_type", "downloaded_bytes", "total_bytes", "percent"}, in that order.
nlohmann::ordered_json model_progress_payload(std::string_view model_id, std::uint64_t downloaded,
                                              std::optional<std::uint64_t> total);

// GET `url` into `partial` (replaced from its first byte; nothing is created
// for a refused reply). Errors: "Download failed: 404 Not Found", "cancelled"
// (the partial file is gone), "Stream error: ..." for a body that broke off,
// "Download too large: over <size>" for a body, announced or sent, longer
// than `max_bytes` (no partial file is left), the operating system's text for
// file failures, else the client's own text.
runtime::Task<Result<std::uint64_t>> download_to_part(std::string url,
                                                      std::filesystem::path partial,
                                                      runtime::CancellationToken cancel,
                                                      DownloadProgressFn on_progress,
                                                      std::uint64_t max_bytes);

// Removes the partial file and `dir`/.extract_tmp when present; failures are
// logged, never returned.
void cleanup_partials(const std::filesystem::path& dir, const std::filesystem::path& partial);

// Fails with "SHA-256 mismatch: expected E, got G" (or the read error).
Result<void> verify_sha256(const std::filesystem::path& file, std::string_view expected);

struct ModelInfo;

// A partial file of its own for one download attempt:
// <models>/<file_name>.<random tag>.part. Two attempts at one model (a
// cancelled one still cleaning up, the next one already running) never
// share or delete each other's file.
Result<std::filesystem::path> attempt_part_dest(const ModelInfo& info);

// Removes what interrupted downloads of the model left in the models
// folder: partial files of any attempt and unpacking folders.
void remove_download_leftovers(const ModelInfo& info);

// Downloads one known model and returns its installed path (the model
// directory of an archive model, the file of "whisper_base"). Returns at once,
// without a request, when the model is already present.
runtime::Task<Result<std::filesystem::path>> download_model_with_progress(
    EventSink events, std::string model_id, runtime::CancellationToken cancel,
    DownloadSources sources = {});

}  // namespace orvel::stt
