/*
 * Maps a model id to its table row, the row to a download address, limits and places on disk, and
 * an unpacked engine model to the server's arguments. find_model supplies the row that the
 * address, digest, limit and path functions take; the path functions build on model_dir, which
 * builds on app_data_dir. Because model_dir creates its folder, even a query such as is_installed
 * can write to disk. sherpa_zipformer_server_args expects a folder holding tokens.txt, which
 * sherpa_zipformer_model_root finds, and picks the argument form from the files there.
 */
#include "stt/local/model_store.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/text.hpp"
#include "net/body_text.hpp"

namespace orvel::stt {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAppFolder = "orvel";

ModelInfo make_model(std::string id, ModelHost host, std::string asset, std::string file_name,
                     std::uint64_t size_mb) {
    ModelInfo m;
    m.id = std::move(id);
    m.host = host;
    m.asset = std::move(asset);
    // The address is built from host and asset, so both must be set before this step. Callers with
    // other bases than the defaults call model_download_url themselves.
    m.url = model_download_url(m, DownloadSources{});
    m.file_name = std::move(file_name);
    m.size_mb = size_mb;
    return m;
}

std::vector<ModelInfo> build_table() {
    std::vector<ModelInfo> t;
    t.push_back(make_model("sensevoice", ModelHost::SherpaModels,
                           "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2",
                           "sherpa-onnx-sensevoice.tar.bz2", 150));
    t.push_back(make_model("whisper_base", ModelHost::WhisperModels, "ggml-base.bin",
                           "ggml-whisper-base.bin", 142));
    t.push_back(make_model("parakeet_tdt_06b", ModelHost::SherpaModels,
                           "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8.tar.bz2",
                           "sherpa-onnx-parakeet-tdt-06b.tar.bz2", 460));
    t.push_back(make_model("moonshine_small", ModelHost::SherpaModels,
                           "sherpa-onnx-moonshine-tiny-en-int8.tar.bz2",
                           "sherpa-onnx-moonshine-tiny-en.tar.bz2", 103));
    return t;
}

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    // The account database is the fallback when HOME is unset or empty. getpwuid returns storage
    // that a later call may overwrite, so the directory is copied into a path at once.
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return fs::path(pw->pw_dir);
    }
    return std::nullopt;
}

std::string os_error(const std::error_code& ec) {
    return ec.message();
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool exists_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The first entry of `root`, in listing order, whose extension is exactly
// "onnx" and whose stem begins with `prefix`.
Result<fs::path> find_onnx(const fs::path& root, std::string_view prefix) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return fail(os_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(os_error(ec));
        const fs::path name = it->path().filename();
        if (name.extension() != ".onnx") continue;
        const std::string stem = net::lossy_utf8(name.stem().native());
        if (stem.starts_with(prefix)) return root / name;
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop, so the
    // error has to be picked up here; otherwise a broken listing would be reported as a missing
    // file.
    if (ec) return fail(os_error(ec));
    return fail(fmt::format("No {}*.onnx found in {}", prefix, quoted_path(root)));
}

}  // namespace

bool exists_entry(const fs::path& p) {
    std::error_code ec;
    // An error other than a missing entry gives a type that also differs from not_found, so the
    // error code must be tested as well.
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void remove_tree_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

bool ModelInfo::is_archive() const {
    return file_name.ends_with(".tar.bz2");
}

const std::vector<ModelInfo>& known_models() {
    // Built on first use and not changed afterwards, so the pointers find_model hands out stay
    // valid while the program runs.
    static const std::vector<ModelInfo> table = build_table();
    return table;
}

const ModelInfo* find_model(std::string_view id) {
    for (const auto& m : known_models()) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

std::string model_download_url(const ModelInfo& info, const DownloadSources& sources) {
    const std::string& base = info.host == ModelHost::SherpaModels ? sources.sherpa_models_base
                                                                   : sources.whisper_models_base;
    return base + "/" + info.asset;
}

std::optional<std::string> expected_model_sha256(const ModelInfo& info,
                                                 const DownloadSources& sources) {
    if (auto it = sources.pinned_sha256.find(info.id); it != sources.pinned_sha256.end()) {
        return it->second;
    }
    return info.sha256;
}

DownloadLimits model_download_limits(const ModelInfo& info, const DownloadSources& sources) {
    if (auto it = sources.limits.find(info.id); it != sources.limits.end()) return it->second;
    // The shift turns mebibytes into bytes. A size_mb of 150 gives 157286400 bytes, hence limits
    // of 300 MiB for the transfer and 600 MiB unpacked.
    const std::uint64_t named = info.size_mb << 20;
    return {.transfer_bytes = 2 * named, .unpacked_bytes = 4 * named};
}

Result<fs::path> app_data_dir() {
    fs::path data_home;
    // An empty or relative value counts as unset: XDG_DATA_HOME=data falls through to the home
    // directory instead of depending on the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME");
        xdg && *xdg && fs::path(xdg).is_absolute()) {
        data_home = xdg;
    } else {
        auto home = home_dir();
        if (!home) return fail("No project dir");
        data_home = *home / ".local/share";
    }
    return data_home / kAppFolder;
}

Result<fs::path> model_dir() {
    auto base = app_data_dir();
    if (!base) return fail(base.error());
    fs::path dir = *base / "models";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec));
    return dir;
}

Result<fs::path> model_path(std::string_view id, const ModelInfo& info) {
    auto dir = model_dir();
    if (!dir) return dir;
    // "sensevoice" gives models/sensevoice, while "whisper_base" gives
    // models/ggml-whisper-base.bin, because only an archive's file name ends in .tar.bz2.
    return info.is_archive() ? *dir / std::string(id) : *dir / info.file_name;
}

Result<fs::path> download_part_dest(std::string_view, const ModelInfo& info) {
    auto dir = model_dir();
    if (!dir) return dir;
    // The suffix keeps an unfinished file apart from the name is_installed looks for, so
    // ggml-whisper-base.bin.part alone does not make the model installed.
    return *dir / (info.file_name + ".part");
}

bool is_installed(std::string_view id) {
    const ModelInfo* info = find_model(id);
    if (!info) return false;
    auto path = model_path(id, *info);
    if (!path) return false;
    // The directory test follows links and rejects a plain file with the id's name; the file test
    // accepts an entry of whatever type.
    return info->is_archive() ? is_dir(*path) : exists_entry(*path);
}

Result<fs::path> sherpa_zipformer_model_root(const fs::path& dir) {
    if (!is_dir(dir)) return fail("Model path is not a directory");
    if (exists_follow(dir / "tokens.txt")) return dir;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(os_error(ec));
    std::vector<fs::path> subdirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;  // an unreadable entry is skipped, as the listing ends there
        if (is_dir(it->path())) subdirs.push_back(it->path());
    }
    // An archive often unpacks into one folder of its own, so one level down is searched too. With
    // two subdirectories the choice would be ambiguous, and the call fails even if one of them
    // holds tokens.txt.
    if (subdirs.size() == 1 && exists_follow(subdirs.front() / "tokens.txt")) {
        return subdirs.front();
    }
    return fail("Could not find tokens.txt in model directory or its subdir");
}

Result<std::vector<std::string>> sherpa_zipformer_server_args(const fs::path& root,
                                                              std::uint16_t port) {
    const fs::path tokens = root / "tokens.txt";
    if (!exists_follow(tokens)) return fail("tokens.txt not found in " + quoted_path(root));
    const std::string port_arg = fmt::format("--port={}", port);
    const std::string tokens_arg = "--tokens=" + path_text(tokens);

    auto preprocess = find_onnx(root, "preprocess");
    auto encode = find_onnx(root, "encode");
    auto uncached = find_onnx(root, "uncached_decode");
    auto cached = find_onnx(root, "cached_decode");
    // All four files are required because the prefixes overlap with the transducer form:
    // encoder.onnx also matches "encode", but without a preprocess file such a folder falls
    // through to the forms below. The lookup errors are dropped here, since a missing file only
    // means another form.
    if (preprocess && encode && uncached && cached) {
        return std::vector<std::string>{
            port_arg,
            tokens_arg,
            "--moonshine-preprocessor=" + path_text(*preprocess),
            "--moonshine-encoder=" + path_text(*encode),
            "--moonshine-uncached-decoder=" + path_text(*uncached),
            "--moonshine-cached-decoder=" + path_text(*cached),
        };
    }

    // The int8 file is tried first, so it wins when a folder holds both.
    for (const char* name : {"model.int8.onnx", "model.onnx"}) {
        const fs::path model = root / name;
        if (exists_follow(model)) {
            return std::vector<std::string>{port_arg, tokens_arg,
                                            "--sense-voice-model=" + path_text(model)};
        }
    }

    // The last form has no fallback, so the first missing part, in the order encoder, decoder,
    // joiner, supplies the error the caller sees.
    auto encoder = find_onnx(root, "encoder");
    if (!encoder) return fail(encoder.error());
    auto decoder = find_onnx(root, "decoder");
    if (!decoder) return fail(decoder.error());
    auto joiner = find_onnx(root, "joiner");
    if (!joiner) return fail(joiner.error());
    return std::vector<std::string>{
        port_arg,
        tokens_arg,
        "--encoder=" + path_text(*encoder),
        "--decoder=" + path_text(*decoder),
        "--joiner=" + path_text(*joiner),
    };
}

std::string quoted_path(const fs::path& path) {
    return text::debug_quoted(path_text(path));
}

std::string path_text(const fs::path& path) {
    return net::lossy_utf8(path.native());
}

}  // namespace orvel::stt
