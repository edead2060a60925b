#pragma once
// The release check and the package download: reads the channel's manifest,
// decides whether it offers a newer version for this package kind, and
// downloads the package, handing it over only once its minisign signature
// verified against the configured key.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::update {

enum class Channel { Stable, Beta };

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

// GET the manifest; none on 204 or when nothing newer is offered.
Result<std::optional<FoundUpdate>> check_for_update(const ReleaseSource& source, Channel channel,
                                                    std::string_view current_version,
                                                    std::string_view target);

// Bytes so far and the announced total, after every chunk.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t>)>;

// The whole package, verified; an error (and no bytes) when the download
// fails or the signature does not match.
Result<std::string> download_verified(const FoundUpdate& update, std::string_view public_key,
                                      const DownloadProgress& on_chunk);

// Writes the package next to the AppImage and renames it over it (mode
// 0755); the old file stays whole on any failure.
Result<void> replace_appimage(const std::string& appimage_path, std::string_view bytes);

// Sets SSL_CERT_FILE and SSL_CERT_DIR to the system bundle when unset.
void prepare_linux_updater_tls();

}  // namespace orvel::update
