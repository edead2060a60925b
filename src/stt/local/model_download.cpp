/*
 * Takes a model from its URL to its installed place in two stages. The transfer is a coroutine
 * that streams into a partial file named for the attempt; the installation then runs as blocking
 * work that verifies, renames and, for an archive, unpacks and checks the result. The tag in the
 * partial file's name also names the unpacking folder, so one attempt's files belong together and
 * leftovers can be found by name pattern. A failed transfer cleans up in the coroutine, while
 * failed checks and unpacking clean up inside the installation step.
 */
#include "stt/local/model_download.hpp"

#include <cmath>
#include <system_error>
#include <vector>

#include "common/uuid.hpp"
#include "log/log.hpp"
#include "net/download.hpp"
#include "net/status.hpp"
#include "stt/local/archive.hpp"
#include "stt/local/download_checks.hpp"
#include "stt/local/model_store.hpp"
#include "stt/local/sha256.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new (aligned_alloc inside)
// with its operator delete and warns where nothing is wrong.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::stt {
namespace fs = std::filesystem;
namespace {

// Kinds with a wording of their own are settled in the switch; the rest are told apart by whether
// the reply's head had arrived. The client's text gets the prefix "Stream error: " after the head
// and stands alone before it. max_bytes serves only the too-large message.
Error download_error(const net::HttpError& e, std::uint64_t max_bytes) {
    switch (e.kind) {
        case net::HttpErrorKind::Cancelled: return Error("cancelled");
        case net::HttpErrorKind::Status:
            return Error("Download failed: " + net::status_text(e.status));
        case net::HttpErrorKind::File: return Error(e.message);
        case net::HttpErrorKind::TooLarge:
            return Error("Download too large: over " + net::byte_size_text(max_bytes));
        default: break;
    }
    // Once the head is in, any failure broke the body off.
    if (e.head_received) return Error("Stream error: " + e.message);
    return Error(e.message);
}

// The error code is dropped on purpose: callers are already returning an earlier failure, which a
// failed removal must not replace.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

std::optional<float> progress_percent(std::uint64_t downloaded,
                                      std::optional<std::uint64_t> total) {
    if (!total) return std::nullopt;
    // 25 of 200 bytes gives 12.5. A total of 0 divides to infinity or NaN without trapping in
    // floating point, and the next line turns either into no percentage.
    const float percent = static_cast<float>(downloaded) / static_cast<float>(*total) * 100.0f;
    if (!std::isfinite(percent)) return std::nullopt;
    return percent;
}

nlohmann::ordered_json model_progress_payload(std::string_view model_id, std::uint64_t downloaded,
                                              std::optional<std::uint64_t> total) {
    nlohmann::ordered_json p;
    p["model_type"] = model_id;
    p["downloaded_bytes"] = downloaded;
    p["total_bytes"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
    const auto percent = progress_percent(downloaded, total);
    p["percent"] = percent ? nlohmann::ordered_json(*percent) : nlohmann::ordered_json(nullptr);
    return p;
}

runtime::Task<Result<std::uint64_t>> download_to_part(std::string url, fs::path partial,
                                                      runtime::CancellationToken cancel,
                                                      DownloadProgressFn on_progress,
                                                      std::uint64_t max_bytes) {
    net::ClientOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout);
    auto client = net::HttpClient::create(options);
    if (!client) co_return std::unexpected(std::move(client.error()));
    // A download cancelled before it starts ends here, before any request is built.
    if (cancel.is_cancelled()) co_return fail("cancelled");

    net::Request request = net::Request::get(std::move(url));
    request.cancel = cancel;
    request.max_body_bytes = max_bytes;
    // The client always gets a callable; the wrapper tests on_progress on each call because an
    // empty std::function would throw when called.
    net::ProgressFn progress = [on_progress](std::uint64_t done,
                                             std::optional<std::uint64_t> total) {
        if (on_progress) on_progress(done, total);
    };
    auto result = co_await net::download_to_file_async(std::move(*client), std::move(request),
                                                       partial, std::move(progress));
    if (!result) co_return std::unexpected(download_error(result.error(), max_bytes));
    co_return result->bytes;
}

// Both removals are tried independently, so a partial file that cannot be deleted does not keep
// the unpacking folder from going. Each overload taking an error code resets it on success, which
// lets one variable serve both.
void cleanup_partials(const fs::path& dir, const fs::path& partial) {
    std::error_code ec;
    if (exists_entry(partial)) {
        fs::remove(partial, ec);
        if (ec) {
            log::warn(kDownloadLogTarget, "Failed to remove partial {}: {}", quoted_path(partial),
                      ec.message());
        }
    }
    const fs::path extract_tmp = dir / ".extract_tmp";
    if (exists_entry(extract_tmp)) {
        fs::remove_all(extract_tmp, ec);
        if (ec) {
            log::warn(kDownloadLogTarget, "Failed to remove extract_tmp {}: {}",
                      quoted_path(extract_tmp), ec.message());
        }
    }
}

Result<void> verify_sha256(const fs::path& file, std::string_view expected) {
    auto actual = sha256_file_hex(file);
    if (!actual) return fail(actual.error());
    // The comparison is exact text, so the expected hash must use the same letter case as
    // sha256_file_hex produces.
    if (*actual != expected) {
        return fail(fmt::format("SHA-256 mismatch: expected {}, got {}", expected, *actual));
    }
    return {};
}

namespace {

constexpr std::string_view kPartSuffix = ".part";

// The attempt's own tag, taken back from its partial file's name.
std::string attempt_tag(const fs::path& partial) {
    // For "m.tar.bz2.0123456789ab.part" the suffix is cut first, then the text after the last dot
    // is taken: "0123456789ab". A name left without a dot gives "0". This relies on
    // attempt_part_dest putting the tag last and on the tag holding no dot.
    std::string name = partial.filename().string();
    if (name.ends_with(kPartSuffix)) name.resize(name.size() - kPartSuffix.size());
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string("0") : name.substr(dot + 1);
}

// Every ONNX file the sherpa-onnx server would be handed for this model
// directory, which must also have the layout the server arguments need.
Result<void> check_sherpa_model(const fs::path& dir) {
    auto root = sherpa_zipformer_model_root(dir);
    if (!root) return fail(root.error());
    // Building the real server arguments makes the check follow whatever the server is started
    // with. Only arguments of the form name=path ending in ".onnx" are opened, and the path is
    // everything after the first equals sign. The first file that fails ends the check with its
    // error.
    auto args = sherpa_zipformer_server_args(*root, kEnginePort);
    if (!args) return fail(args.error());
    for (const auto& arg : *args) {
        const auto eq = arg.find('=');
        if (eq == std::string::npos || !arg.ends_with(".onnx")) continue;
        if (auto ok = check_onnx_model_file(arg.substr(eq + 1)); !ok) return ok;
    }
    return {};
}

// After a complete transfer: verified while it is still only a partial file,
// so a bad download never carries the name that makes the model count as
// installed; an archive is unpacked beside its final place and renamed there
// only when complete and its model files are what the engine reads.
Result<fs::path> install_download(const std::string& id, const ModelInfo& info,
                                  const fs::path& partial, const fs::path& download_file,
                                  const fs::path& dir, const fs::path& target,
                                  const std::optional<std::string>& expected,
                                  const DownloadLimits& limits) {
    // Without an expected hash this step is skipped, and the format checks alone decide.
    if (expected) {
        if (auto verified = verify_sha256(partial, *expected); !verified) {
            remove_quietly(partial);
            return fail(verified.error());
        }
    }
    // A single-file model can be checked before it is renamed. An archive's contents can only be
    // checked once unpacked, so its check waits until the staging folder is filled.
    if (!info.is_archive()) {
        if (auto model = check_whisper_model_file(partial); !model) {
            remove_quietly(partial);
            return fail("The download of " + id + " is not a whisper.cpp model");
        }
    }
    std::error_code ec;
    fs::rename(partial, download_file, ec);
    if (ec) return fail(ec.message());
    if (!info.is_archive()) {
        log::info(kModelsLogTarget, "Downloaded {} to {}", id, quoted_path(download_file));
        return model_path(id, info);
    }

    // Unique like the partial file: a cancelled attempt still cleaning up
    // never removes the folder of the attempt that followed it.
    const fs::path staging = dir / ("." + id + "." + attempt_tag(partial) + ".extract_tmp");
    auto unpack = [&]() -> Result<void> {
        // create_directories overwrites the error code, so only its outcome is judged. Clearing
        // first keeps old files from mixing with the new archive's.
        fs::remove_all(staging, ec);
        fs::create_directories(staging, ec);
        if (ec) return fail(ec.message());
        if (auto r = extract_tar_bz2(download_file, staging, {limits.unpacked_bytes}); !r) return r;
        if (auto model = check_sherpa_model(staging); !model) return model;
        // This rename comes last because a directory at the target path is all that
        // download_model_with_progress looks for when deciding that an archive model is installed.
        fs::rename(staging, target, ec);
        if (ec) return fail(ec.message());
        return {};
    };
    // Whichever unpacking step failed, both the folder and the archive go, so the next attempt
    // starts with a new transfer.
    if (auto unpacked = unpack(); !unpacked) {
        remove_tree_quietly(staging);
        remove_quietly(download_file);
        return fail(unpacked.error());
    }
    fs::remove(download_file, ec);
    if (ec) return fail(ec.message());
    log::info(kModelsLogTarget, "Downloaded and extracted {} to {}", id, quoted_path(target));
    return model_path(id, info);
}

}  // namespace

Result<fs::path> attempt_part_dest(const ModelInfo& info) {
    auto dir = model_dir();
    if (!dir) return dir;
    std::string tag = new_uuid_v4();
    // A UUID's 36 characters lose their 4 hyphens, and the first 12 of the remaining 32 hex digits
    // become the tag.
    std::erase(tag, '-');
    tag.resize(12);
    return *dir / (info.file_name + "." + tag + std::string(kPartSuffix));
}

// Matches by name alone and cannot tell an abandoned attempt from a running one, so it must not be
// called while this model is being downloaded.
void remove_download_leftovers(const ModelInfo& info) {
    auto dir = model_dir();
    if (!dir) return;
    // The closing dot keeps the match to this model: the prefix "a.bin." does not take in
    // "a.bin2.0123456789ab.part".
    const std::string part_prefix = info.file_name + ".";
    const std::string staging_prefix = "." + info.id + ".";
    std::error_code ec;
    // Paths are collected first and removed after the loop, because whether a directory iterator
    // notices entries deleted during the walk is unspecified.
    std::vector<fs::path> doomed;
    // Stepped with an error code: a folder that cannot be read to the end
    // leaves what was seen to remove, never an exception.
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool partial = name.starts_with(part_prefix) && name.ends_with(kPartSuffix);
        const bool staging = name.starts_with(staging_prefix) && name.ends_with(".extract_tmp");
        if (partial || staging) doomed.push_back(it->path());
    }
    // A models folder that does not exist yet simply has no leftovers, so it is not worth a
    // warning.
    if (ec && ec != std::errc::no_such_file_or_directory)
        log::warn(kModelsLogTarget, "Could not read {} to the end: {}", quoted_path(*dir),
                  ec.message());
    for (const auto& p : doomed) remove_tree_quietly(p);
}

// The parameters are taken by value because the coroutine outlives the call expression at its
// suspension points; references to a caller's temporaries would dangle. The info pointer is also
// kept across them, so the entry find_model returns must stay in place until the installation
// ends.
runtime::Task<Result<fs::path>> download_model_with_progress(EventSink events, std::string model_id,
                                                             runtime::CancellationToken cancel,
                                                             DownloadSources sources) {
    const ModelInfo* info = find_model(model_id);
    if (!info) co_return fail("Unknown model: " + model_id);
    auto path = model_path(model_id, *info);
    if (!path) co_return path;

    if (info->is_archive()) {
        std::error_code ec;
        // An error while looking counts as not installed and lets the download go ahead. A plain
        // file at this path does not count either, since an archive model must be a directory.
        if (fs::is_directory(*path, ec)) {
            log::info(kModelsLogTarget, "Model {} already extracted at {}", model_id,
                      quoted_path(*path));
            co_return *path;
        }
    } else if (exists_entry(*path)) {
        log::info(kModelsLogTarget, "Model {} already at {}", model_id, quoted_path(*path));
        co_return *path;
    }

    auto dir = model_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    const fs::path download_file = *dir / info->file_name;
    auto partial = attempt_part_dest(*info);
    if (!partial) co_return partial;

    DownloadProgressFn on_progress = [events, model_id](std::uint64_t done,
                                                        std::optional<std::uint64_t> total) {
        if (events) events(kModelProgressEvent, model_progress_payload(model_id, done, total));
    };
    auto url = model_download_url(*info, sources);
    const DownloadLimits limits = model_download_limits(*info, sources);
    auto transferred = co_await download_to_part(std::move(url), *partial, cancel,
                                                 std::move(on_progress), limits.transfer_bytes);
    if (!transferred) {
        // Removes this attempt's own partial file, which no other attempt shares.
        cleanup_partials(*dir, *partial);
        // The shared name no attempt writes any more: what an earlier run
        // left under it goes too.
        if (auto earlier = download_part_dest(model_id, *info)) cleanup_partials(*dir, *earlier);
        co_return std::unexpected(std::move(transferred.error()));
    }

    // Hashing and unpacking can take long, so they are handed to runtime::blocking instead of
    // running in the coroutine. The closure holds its own copies of the paths, hash and limits. It
    // carries no cancellation token: a cancel that arrives after the transfer does not interrupt
    // install_download.
    auto finish = [id = model_id, info, partial = *partial, download_file, dir = *dir,
                   target = *path, expected = expected_model_sha256(*info, sources), limits] {
        return install_download(id, *info, partial, download_file, dir, target, expected, limits);
    };
    co_return co_await runtime::blocking(std::move(finish));
}

}  // namespace orvel::stt
