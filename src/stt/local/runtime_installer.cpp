/*
 * Picks the release asset of an engine server for a platform, installs it under the sidecars
 * folder, and answers where its executable is and which model needs it. Each lookup goes through
 * sidecar_download_info_for, which searches a fixed table, so an id or platform without a row
 * fails before a path is formed. An installation downloads into a hidden work folder, then checks,
 * unpacks and inspects the result there, and only at the end renames it over the runtime
 * directory. The state between calls is what lies on disk; the path functions create the sidecars
 * folder as they go.
 */
#include "stt/local/runtime_installer.hpp"

#include <fmt/format.h>

#include <system_error>

#include "log/log.hpp"
#include "stt/local/download_checks.hpp"
#include "stt/local/model_download.hpp"
#include "stt/local/model_store.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new (aligned_alloc inside)
// with its operator delete and warns where nothing is wrong.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::stt {
namespace fs = std::filesystem;
namespace {

// One downloadable build of a runtime. The views refer to string literals, so rows can be copied
// freely. The kind must agree with the asset's suffix, because naming and unpacking the archive go
// by kind and not by the asset name.
struct AssetRow {
    std::string_view sidecar;
    std::string_view os;
    // Processors the row serves; empty serves every processor.
    std::vector<std::string_view> arches;
    std::string_view asset;
    // Path below the archive's content root, which becomes the path below the runtime directory
    // after installation.
    std::string_view binary;
    ArchiveKind kind;
    // The asset's SHA-256 (64 lower-case hex digits) once it is pinned; an
    // unpinned asset is only as good as the HTTPS download it came from.
    std::optional<std::string_view> sha256;
};

// The first row that fits wins, so for one runtime and system the processor lists should not
// overlap. The Windows arm64 row lists both spellings, since build_arch says "aarch64". No
// whisper-cpp row exists for macos, so that runtime is reported as unavailable there.
const std::vector<AssetRow>& asset_table() {
    static const std::vector<AssetRow> rows = {
        {kSherpaOnnx,
         "linux",
         {"x86_64"},
         "sherpa-onnx-v1.12.28-linux-x64-shared-no-tts.tar.bz2",
         "bin/sherpa-onnx-offline-websocket-server",
         ArchiveKind::TarBz2,
         std::nullopt},
        {kSherpaOnnx,
         "linux",
         {"aarch64"},
         "sherpa-onnx-v1.12.28-linux-aarch64-static.tar.bz2",
         "bin/sherpa-onnx-offline-websocket-server",
         ArchiveKind::TarBz2,
         std::nullopt},
        {kSherpaOnnx,
         "macos",
         {},
         "sherpa-onnx-v1.12.28-onnxruntime-1.18.1-osx-universal2-shared.tar.bz2",
         "bin/sherpa-onnx-offline-websocket-server",
         ArchiveKind::TarBz2,
         std::nullopt},
        {kSherpaOnnx,
         "windows",
         {"arm64", "aarch64"},
         "sherpa-onnx-v1.12.28-win-arm64-shared-MT-Release-no-tts.tar.bz2",
         "bin/sherpa-onnx-offline-websocket-server.exe",
         ArchiveKind::TarBz2,
         std::nullopt},
        {kSherpaOnnx,
         "windows",
         {"x86_64"},
         "sherpa-onnx-v1.12.28-win-x64-shared-MT-Release-no-tts.tar.bz2",
         "bin/sherpa-onnx-offline-websocket-server.exe",
         ArchiveKind::TarBz2,
         std::nullopt},
        {kWhisperCpp,
         "linux",
         {"aarch64"},
         "whisper-bin-ubuntu-arm64.tar.gz",
         "whisper-server",
         ArchiveKind::TarGz,
         std::nullopt},
        {kWhisperCpp,
         "linux",
         {"x86_64"},
         "whisper-bin-ubuntu-x64.tar.gz",
         "whisper-server",
         ArchiveKind::TarGz,
         std::nullopt},
        {kWhisperCpp,
         "windows",
         {"x86"},
         "whisper-bin-Win32.zip",
         "whisper-server.exe",
         ArchiveKind::Zip,
         std::nullopt},
        {kWhisperCpp,
         "windows",
         {"x86_64"},
         "whisper-bin-x64.zip",
         "whisper-server.exe",
         ArchiveKind::Zip,
         std::nullopt},
    };
    return rows;
}

// The folder whose contents become the runtime directory: the archive's one
// root folder, or the unpacked folder itself (a lone file, a multi-root zip).
Result<fs::path> content_root(const fs::path& unpacked, ArchiveKind kind) {
    std::vector<fs::directory_entry> top;
    std::error_code ec;
    fs::directory_iterator it(unpacked, ec);
    if (ec) return fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        top.push_back(*it);
    }
    // A zip may spread its files over the top level, and then the unpacked folder itself is the
    // root. A tar archive with two top entries fails on the next check, as does an archive of
    // either kind with none.
    if (kind == ArchiveKind::Zip && top.size() >= 2) return unpacked;
    if (top.size() != 1) return fail("Archive must have exactly one root directory");
    // is_directory follows links, so a lone link to a directory needs the second test; otherwise
    // the root could lie outside the unpacked tree.
    if (top.front().is_directory(ec) && !top.front().is_symlink(ec)) return top.front().path();
    return unpacked;
}

// Puts `staged` in the place of `target`; an earlier tree is moved aside
// first and put back when the swap fails.
Result<void> swap_into_place(const fs::path& staged, const fs::path& target,
                             const fs::path& aside) {
    std::error_code ec;
    // A rename cannot replace a directory that still has contents, so an earlier tree must leave
    // the target first. exists_entry does not follow links, so a dangling link at the target is
    // moved aside too.
    const bool had_old = exists_entry(target);
    if (had_old) {
        fs::rename(target, aside, ec);
        if (ec) return fail(ec.message());
    }
    fs::rename(staged, target, ec);
    if (ec) {
        // The restoring rename gets its own error code, so that the caller is told why the swap
        // failed and not how the restore went.
        std::error_code ignored;
        if (had_old) fs::rename(aside, target, ignored);
        return fail(ec.message());
    }
    return {};
}

}  // namespace

// Decided when the program is compiled, not by asking the running machine. "unknown" matches no
// row of the table.
std::string_view build_os() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#else
    return "unknown";
#endif
}

// Also fixed at compile time: a 32-bit x86 build says "x86" even on a 64-bit system. "unknown"
// still matches a row whose processor list is empty.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

bool is_sidecar_id(std::string_view id) {
    return id == kSherpaOnnx || id == kWhisperCpp;
}

const std::vector<std::string>& sidecar_ids() {
    static const std::vector<std::string> ids = {std::string(kSherpaOnnx),
                                                 std::string(kWhisperCpp)};
    return ids;
}

std::optional<SidecarDownloadInfo> sidecar_download_info_for(std::string_view id,
                                                             std::string_view os,
                                                             std::string_view arch,
                                                             const DownloadSources& sources) {
    for (const auto& row : asset_table()) {
        if (row.sidecar != id || row.os != os) continue;
        // An empty list starts as a match, and the loop can only turn false into true. On macos,
        // then, both "x86_64" and "aarch64" get the universal asset.
        bool arch_ok = row.arches.empty();
        for (auto a : row.arches) arch_ok = arch_ok || a == arch;
        if (!arch_ok) continue;
        const bool sherpa = id == kSherpaOnnx;
        const std::string& base =
            sherpa ? sources.sherpa_release_base : sources.whisper_release_base;
        SidecarDownloadInfo info;
        // For sherpa-onnx the result is the base, then v1.12.28, then the asset name, joined by
        // slashes. The version constant and the version inside the asset names have to be changed
        // together.
        info.url =
            fmt::format("{}/{}/{}", base, sherpa ? kSherpaVersion : kWhisperVersion, row.asset);
        info.binary_path = std::string(row.binary);
        info.is_archive = true;
        info.kind = row.kind;
        // A digest in the sources takes precedence over the row's own. When neither is present,
        // sha256 stays empty and the installation skips the digest comparison.
        if (auto pin = sources.pinned_sha256.find(id); pin != sources.pinned_sha256.end()) {
            info.sha256 = pin->second;
        } else if (row.sha256) {
            info.sha256 = std::string(*row.sha256);
        }
        return info;
    }
    return std::nullopt;
}

Result<fs::path> sidecars_dir() {
    auto base = app_data_dir();
    if (!base) return fail(base.error());
    fs::path dir = *base / "sidecars";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    return dir;
}

Result<fs::path> sidecar_binary_path(std::string_view id) {
    // The default sources are enough here, since they affect only the address and digest, not
    // binary_path. The lookup also rejects unknown ids before the id becomes a folder name.
    auto row = sidecar_download_info_for(id, build_os(), build_arch());
    if (!row) return fail(fmt::format("Sidecar {} not available on this platform", id));
    auto dir = sidecars_dir();
    if (!dir) return dir;
    return *dir / std::string(id) / row->binary_path;
}

// Asks for the server executable rather than the runtime's folder, so a folder without it does not
// count as installed.
bool sidecar_is_installed(std::string_view id) {
    auto path = sidecar_binary_path(id);
    if (!path) return false;
    std::error_code ec;
    (void)fs::status(*path, ec);
    return !ec;
}

// Matches ids by hand and apart from the model table, so a model added there also needs a case
// here, or sidecar_path_for_model fails for it.
std::optional<std::string> model_id_to_sidecar_id(std::string_view model_id) {
    if (model_id == "whisper_base") return std::string(kWhisperCpp);
    if (model_id == "sensevoice" || model_id == "parakeet_tdt_06b" ||
        model_id == "moonshine_small") {
        return std::string(kSherpaOnnx);
    }
    return std::nullopt;
}

Result<fs::path> sidecar_path_for_model(std::string_view model_id) {
    auto id = model_id_to_sidecar_id(model_id);
    if (!id) return fail(fmt::format("No sidecar for model {}", model_id));
    return sidecar_binary_path(*id);
}

bool sidecar_installed_for_model(std::string_view model_id) {
    auto id = model_id_to_sidecar_id(model_id);
    return id && sidecar_is_installed(*id);
}

// Needs only a table row and touches no disk. On macos "whisper_base" gives false, while the
// sherpa-onnx models give true.
bool sidecar_available_for_model(std::string_view model_id) {
    auto id = model_id_to_sidecar_id(model_id);
    return id && sidecar_download_info_for(*id, build_os(), build_arch()).has_value();
}

nlohmann::ordered_json sidecar_progress_payload(std::string_view id, std::uint64_t downloaded,
                                                std::optional<std::uint64_t> total) {
    nlohmann::ordered_json p;
    p["sidecar_id"] = id;
    p["downloaded_bytes"] = downloaded;
    // An unknown total is sent as an explicit null, so the key is present either way. Both
    // branches are wrapped in the JSON type because the conditional needs one common type.
    p["total_bytes"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
    const auto percent = progress_percent(downloaded, total);
    p["percent"] = percent ? nlohmann::ordered_json(*percent) : nlohmann::ordered_json(nullptr);
    return p;
}

DownloadLimits sidecar_download_limits(std::string_view id, const DownloadSources& sources) {
    // An entry in the sources replaces both caps together; its values are not combined with the
    // defaults.
    if (auto it = sources.limits.find(id); it != sources.limits.end()) return it->second;
    return {.transfer_bytes = 256ull << 20, .unpacked_bytes = 1ull << 30};
}

Result<void> uninstall_sidecar(std::string_view id) {
    // The id names a folder: only the table's own ids may reach a path.
    if (!is_sidecar_id(id)) return fail(fmt::format("Unknown sidecar: {}", id));
    auto dir = sidecars_dir();
    if (!dir) return fail(dir.error());
    // Leftovers of an interrupted installation go first, even when no runtime is installed and the
    // function returns early below.
    remove_tree_quietly(*dir / ("." + std::string(id) + ".install"));
    const fs::path runtime_dir = *dir / std::string(id);
    if (!exists_entry(runtime_dir)) return {};
    std::error_code ec;
    fs::remove_all(runtime_dir, ec);
    if (ec) return fail(ec.message());
    log::info(kSidecarsLogTarget, "Uninstalled sidecar {} from {}", id, quoted_path(runtime_dir));
    return {};
}

// The parameters are taken by value because the coroutine suspends and must own them until it
// resumes. Cancellation is passed to the transfer alone; once the install step has started, it
// runs to its end.
runtime::Task<Result<fs::path>> download_sidecar_with_progress(EventSink events, std::string id,
                                                               runtime::CancellationToken cancel,
                                                               DownloadSources sources) {
    auto row = sidecar_download_info_for(id, build_os(), build_arch(), sources);
    if (!row) co_return fail(fmt::format("Sidecar {} not available on this platform", id));
    auto dir = sidecars_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    const fs::path runtime_dir = *dir / id;
    // Everything of the installation happens in a work folder beside the
    // runtime directory, on the same file system, so the last step is a rename.
    const fs::path work = *dir / ("." + id + ".install");
    // Clears what an interrupted run left, so that old files cannot mix with the new tree. The
    // folder's name depends on the id alone, so installations of the same id must not overlap.
    remove_tree_quietly(work);
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) co_return fail(ec.message());

    const fs::path archive = work / ("archive." + std::string(archive_extension(row->kind)));
    fs::path partial = archive;
    partial += ".part";

    // Captures copies, so the callback does not depend on this frame. An empty event sink is
    // allowed and drops the progress reports.
    DownloadProgressFn on_progress = [events, id](std::uint64_t done,
                                                  std::optional<std::uint64_t> total) {
        if (events) events(kSidecarProgressEvent, sidecar_progress_payload(id, done, total));
    };
    auto url = row->url;
    const DownloadLimits limits = sidecar_download_limits(id, sources);
    auto transferred = co_await download_to_part(std::move(url), partial, cancel,
                                                 std::move(on_progress), limits.transfer_bytes);
    // Whatever ended the transfer, the runtime directory has not been touched yet, so clearing the
    // work folder is all the undoing needed.
    if (!transferred) {
        cleanup_partials(work, partial);
        remove_tree_quietly(work);
        co_return std::unexpected(std::move(transferred.error()));
    }

    // Runs through runtime::blocking because hashing, unpacking and renaming would hold up the
    // coroutine's thread. An early return needs no clean-up of its own, as the caller removes the
    // work folder afterwards.
    auto install = [work, archive, partial, runtime_dir, info = *row,
                    limits]() -> Result<fs::path> {
        // The digest is compared before the file is renamed or unpacked, so a mismatch stops the
        // installation before the extractor reads a byte.
        if (info.sha256) {
            if (auto verified = verify_sha256(partial, *info.sha256); !verified)
                return fail(verified.error());
        }
        std::error_code err;
        fs::rename(partial, archive, err);
        if (err) return fail(err.message());
        const fs::path unpacked = work / ".extract_tmp";
        fs::create_directories(unpacked, err);
        if (err) return fail(err.message());
        if (auto r = extract_archive(archive, unpacked, info.kind, {limits.unpacked_bytes}); !r)
            return fail(r.error());
        // Frees the archive's space early. The result is not checked, because the whole work
        // folder is deleted in the end.
        fs::remove(archive, err);
        auto root = content_root(unpacked, info.kind);
        if (!root) return fail(root.error());
        const fs::path binary = *root / info.binary_path;
        if (!fs::is_regular_file(binary, err)) {
            return fail("Archive does not hold " + info.binary_path);
        }
        // Comes before the swap, so a program for another processor cannot displace a working
        // installation.
        if (auto program = check_server_executable(binary, build_arch()); !program)
            return fail(program.error());
        // Sets the mode to exactly 0755 whatever the archive recorded, so the server can be
        // started.
        fs::permissions(binary, fs::perms(0755), fs::perm_options::replace, err);
        if (err) return fail(err.message());
        // Must stay the last step that can fail, since it is the first to touch the runtime
        // directory. The earlier tree goes to "previous" inside the work folder.
        if (auto swapped = swap_into_place(*root, runtime_dir, work / "previous"); !swapped) {
            return fail(swapped.error());
        }
        // The path is rebuilt under the runtime directory, because the rename has moved the tree
        // that the binary variable pointed into.
        return runtime_dir / info.binary_path;
    };
    auto installed = co_await runtime::blocking(std::move(install));
    // Runs after success and failure alike. On success the new tree has already moved out, so this
    // deletes the replaced version along with the remains of the unpacking.
    remove_tree_quietly(work);
    co_return installed;
}

}  // namespace orvel::stt
