#pragma once
// The release check and the package download: reads the channel's manifest,
// decides whether it offers a newer version for this package kind, and
// streams the package into a private file, handing it over only once its
// minisign signature verified against the configured key. Neither the
// manifest nor the package may pass its size bound.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::update {

enum class Channel { Stable, Beta };

// A manifest is a few lines of JSON.
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;
// No manifest names a package's size; this is far above any release's.
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// Where releases come from: the release server (HTTPS; plain http only for a
// loopback host) and the base64 minisign public key of its signatures.
struct ReleaseSource {
    std::string base_url;
    std::string public_key;
};

// The program's own release server and key (the application configuration's).
ReleaseSource program_release_source();

// base + "/app-releases/<channel>/latest.json".
std::string manifest_url(const ReleaseSource& source, Channel channel);

// "linux-x86_64-appimage" when started from an AppImage, else "linux-x86_64-deb".
std::string target_identifier(bool appimage);

struct FoundUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // the package
    std::string signature;  // base64 of the minisign signature file
};

// A manifest read against the running version; none when not newer.
Result<std::optional<FoundUpdate>> read_manifest(std::string_view body,
                                                 std::string_view current_version,
                                                 std::string_view target);

// https://, or http:// to 127.0.0.0/8, localhost or [::1]; an error otherwise.
Result<void> check_release_url(std::string_view url);

// GET the manifest; none on 204 or when nothing newer is offered. A
// manifest over `max_bytes` is an error, however it is sent.
Result<std::optional<FoundUpdate>> check_for_update(const ReleaseSource& source, Channel channel,
                                                    std::string_view current_version,
                                                    std::string_view target,
                                                    std::uint64_t max_bytes = kMaxManifestBytes);

// Bytes so far and the announced total, after every chunk.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t>)>;

// A folder only this user may enter (0700), made with an unpredictable name
// under `parent`; it is removed with all it holds when the value goes.
class PrivateDir {
public:
    static Result<PrivateDir> create(const std::filesystem::path& parent, std::string_view prefix);
    PrivateDir(PrivateDir&& other) noexcept;
    PrivateDir& operator=(PrivateDir&&) = delete;
    PrivateDir(const PrivateDir&) = delete;
    ~PrivateDir();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Removes what an update the process did not live to finish (a quit, a
// crash, a logout) left under `parent`: folders named `prefix` and six more
// characters, as PrivateDir::create names them, that are this user's own
// real folders. Call it only while no update of this process runs.
void sweep_stale_private_dirs(const std::filesystem::path& parent, std::string_view prefix);

// The cause carried by a download_verified error that is the local file's
// (it could not be created, written or synced), not the download's.
struct PackageFileError {
    std::string os_error;  // the operating system's description
};

// Streams the package into `file`, created new with mode 0600 (in a
// PrivateDir), and verifies its signature over what is on disk; memory holds
// one piece at a time. An error, and no file, when the download fails or
// passes `max_bytes`, arrives short, or the signature does not match.
Result<void> download_verified(const FoundUpdate& update, std::string_view public_key,
                               const std::filesystem::path& file, const DownloadProgress& on_chunk,
                               std::uint64_t max_bytes = kMaxPackageBytes);

// Renames a verified package (in a folder beside the AppImage, on its file
// system) over the AppImage with mode 0755; the old file stays whole on any
// failure.
Result<void> replace_appimage(const std::string& appimage_path,
                              const std::filesystem::path& package);

// Sets SSL_CERT_FILE and SSL_CERT_DIR to the system bundle when unset.
void prepare_linux_updater_tls();

}  // namespace orvel::update
