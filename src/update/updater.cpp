/*
 * Finds a newer release, downloads its package and puts it in place. A check builds the manifest
 * address from the source and channel, fetches it and picks the entry for the target; an empty
 * result means there is nothing newer. The download streams that entry's package into a new file,
 * flushes it and checks its signature, and only then lets the file stay. An AppImage is swapped by
 * renaming the package over it. Temporary folders remove themselves, and a sweep clears those left
 * by a run that ended early.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "log/log.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace orvel::update {

namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseBase = "https://releases.orvel.app";
// Minisign public key of the release signatures (base64 of the key file).
constexpr const char* kReleasePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDZDNzVGNTczMjcxQzNFRgpSV1R2dzNFeVYxL0gxc2"
    "5iNW02N0tZ"
    "TmxGYU13ZUZZNllxdU1IcnZmT2lkZitFQnZISWZxYkFxRwo=";

constexpr std::chrono::seconds kCheckTimeout{30};
constexpr std::string_view kUpdaterLog = "orvel_voice::update";

std::string os_error(int err) {
    return std::error_code(err, std::generic_category()).message();
}

net::HttpClient release_client(std::optional<std::chrono::milliseconds> timeout) {
    net::ClientOptions o;
    o.timeout = timeout;
    o.user_agent = std::string("OrvelVoice/") + ORVEL_VERSION_TEXT;
    return net::HttpClient(o);
}

}  // namespace

ReleaseSource program_release_source() {
    // A stand-in release server for the program's own end-to-end tests and
    // for mirrors; what it serves must still carry the built-in key's
    // signature, and plain http is taken for a loopback host only.
    const char* mirror = std::getenv("ORVEL_RELEASE_BASE_URL");
    return {mirror && *mirror ? mirror : kReleaseBase, kReleasePublicKey};
}

std::string manifest_url(const ReleaseSource& source, Channel channel) {
    std::string base = source.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (channel == Channel::Beta ? "/app-releases/beta/latest.json"
                                            : "/app-releases/stable/latest.json");
}

// The text must equal a key under "platforms" in the manifest, where it is looked up as it stands.
std::string target_identifier(bool appimage) {
    return appimage ? "linux-x86_64-appimage" : "linux-x86_64-deb";
}

Result<void> check_release_url(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return fail("the release URL is not a valid URL");
    const std::string scheme = parsed->scheme();
    if (scheme == "https") return {};
    if (scheme == "http") {
        const std::string host = parsed->host();
        if (host == "localhost" || host == "[::1]" || host.starts_with("127.")) return {};
        return fail("updates are only fetched over HTTPS");
    }
    return fail("updates are only fetched over HTTPS");
}

Result<std::optional<FoundUpdate>> read_manifest(std::string_view body,
                                                 std::string_view current_version,
                                                 std::string_view target) {
    // With exceptions off a syntax error gives a discarded value, so bad input from the server is
    // returned as an error instead of thrown.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("the release manifest is not JSON");
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string())
        return fail("the release manifest has no version");
    FoundUpdate found;
    found.version = version->get<std::string>();
    auto text_of = [&doc](const char* key) -> std::optional<std::string> {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    found.notes = text_of("notes");
    found.pub_date = text_of("pub_date");
    // No pending update may mean an equal or older version, or one that does not parse. The second
    // look tells them apart, so that a broken manifest is an error and not "up to date"; a leading
    // v is allowed, as in v1.4.0.
    if (!pending_update_if_newer(current_version, found.version)) {
        if (!parse_version(found.version.starts_with('v') ? found.version.substr(1)
                                                          : found.version))
            return fail("the release manifest's version is not a semantic version");
        return std::optional<FoundUpdate>{};
    }
    // Read only for a newer version, so a manifest for the running one may lack a package for this
    // target.
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
        return fail("the release manifest has no platforms");
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object())
        return fail("the release manifest has no package for " + std::string(target));
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() ||
        !signature->is_string())
        return fail("the release manifest's package for " + std::string(target) +
                    " lacks its url or signature");
    found.url = url->get<std::string>();
    found.signature = signature->get<std::string>();
    return std::optional<FoundUpdate>(std::move(found));
}

Result<std::optional<FoundUpdate>> check_for_update(const ReleaseSource& source, Channel channel,
                                                    std::string_view current_version,
                                                    std::string_view target,
                                                    std::uint64_t max_bytes) {
    const std::string url = manifest_url(source, channel);
    if (auto ok = check_release_url(url); !ok) return std::unexpected(ok.error());
    net::Request request = net::Request::get(url);
    request.max_body_bytes = max_bytes;
    auto reply = release_client(kCheckTimeout).send(request);
    // Asked before the general failure, so that the limit is named instead of the server being
    // called unreachable.
    if (!reply && reply.error().kind == net::HttpErrorKind::TooLarge)
        return fail("The release manifest is too large: over " + net::byte_size_text(max_bytes));
    if (!reply) return fail("Could not reach the release server: " + reply.error().to_string());
    // 204 carries no body; it must leave before the parser, which would call the empty text bad
    // JSON.
    if (reply->status == 204) return std::optional<FoundUpdate>{};
    if (!reply->ok()) return fail("The release server answered HTTP " + reply->status_text());
    return read_manifest(reply->body, current_version, target);
}

Result<PrivateDir> PrivateDir::create(const fs::path& parent, std::string_view prefix) {
    // mkdtemp overwrites the six X in this string with the characters it chose and creates the
    // folder for the owner alone, so the buffer must be writable and is the path afterwards.
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail(os_error(errno));
    return PrivateDir(fs::path(pattern));
}

// Must run before a folder with the same prefix is in use, as a live one of the same user matches
// too.
void sweep_stale_private_dirs(const fs::path& parent, std::string_view prefix) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        // The 6 are the characters mkdtemp fills in: with a prefix of 8 characters only names of
        // 14 are considered.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        // Through the name itself: a link there leads to someone else's folder.
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // Collected first and removed afterwards, since deleting entries during the listing could
        // disturb it.
        stale.push_back(entry.path());
    }
    for (const auto& dir : stale) {
        fs::remove_all(dir, ec);
        if (ec)
            log::warn(kUpdaterLog, "Could not remove the unfinished update {}: {}", dir.string(),
                      ec.message());
        else
            log::info(kUpdaterLog, "Removed the unfinished update {}", dir.string());
    }
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has no guaranteed content; cleared, it tells the destructor that the
    // folder now belongs to the other object.
    other.path_.clear();
}

PrivateDir::~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

// The attached cause lets a caller tell a local file problem from a network or signature failure.
Error update_package_file_error(const std::string& what, int err) {
    return Error::with_cause(what + ": " + os_error(err), PackageFileError{os_error(err)});
}

// The package file while it is written; removed unless kept.
class UpdatePackageFile {
public:
    explicit UpdatePackageFile(fs::path path) : path_(std::move(path)) {
        // O_EXCL and O_NOFOLLOW refuse a file or link that already stands at the path, and 0600
        // leaves access to the owner alone.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    ~UpdatePackageFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    UpdatePackageFile(const UpdatePackageFile&) = delete;
    UpdatePackageFile& operator=(const UpdatePackageFile&) = delete;

    bool opened() const { return fd_ >= 0; }
    bool write(std::string_view data) {
        while (!data.empty()) {
            // A write may take less than asked: of 100 bytes it may take 60, and the loop goes on
            // with the other 40.
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Durable and closed; errno tells why when false.
    bool finish() {
        const bool synced = ::fsync(fd_) == 0;
        // Saved because close may change errno, and the fsync failure is the one to report.
        const int err = errno;
        const bool closed = ::close(fd_) == 0;
        // Marks the descriptor as closed even on failure, so the destructor does not close a
        // number that may by then belong to another file.
        fd_ = -1;
        if (!synced) errno = err;
        return synced && closed;
    }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

Result<void> download_verified(const FoundUpdate& update, std::string_view public_key,
                               const fs::path& file, const DownloadProgress& on_chunk,
                               std::uint64_t max_bytes) {
    if (auto ok = check_release_url(update.url); !ok) return std::unexpected(ok.error());
    UpdatePackageFile out(file);
    if (!out.opened())
        return fail(update_package_file_error("could not create the package file", errno));
    std::uint64_t written = 0;
    std::optional<int> write_errno;
    std::optional<std::uint64_t> total;
    std::uint64_t last = 0;
    auto sink = [&](std::string_view piece) {
        if (!out.write(piece)) {
            // Kept at once, as later calls may change errno before the download returns.
            write_errno = errno;
            return false;
        }
        written += piece.size();
        return true;
    };
    auto progress = [&](std::uint64_t done, std::optional<std::uint64_t> announced) {
        total = announced;
        // `done` is a running total: 4096 and then 10240 report chunks of 4096 and 6144.
        const std::uint64_t chunk = done - last;
        last = done;
        if (on_chunk && chunk > 0) on_chunk(chunk, announced);
    };
    // No whole-request limit: a large package on a slow line may take long;
    // a stalled transfer still ends through the idle limit.
    net::Request request = net::Request::get(update.url);
    request.idle_timeout = std::chrono::seconds(60);
    request.max_body_bytes = max_bytes;
    auto got = net::download(release_client(std::nullopt), request, sink, progress);
    // Comes before the download's own error, so that a full disk is reported as a file problem.
    if (write_errno)
        return fail(update_package_file_error("could not write the package file", *write_errno));
    if (!got && got.error().kind == net::HttpErrorKind::TooLarge)
        return fail("download failed: the package is larger than " +
                    net::byte_size_text(max_bytes));
    if (!got) return fail("download failed: " + got.error().to_string());
    if (total && written != *total) return fail("download failed: the package arrived incomplete");
    // Flushed and closed before verification, so a late write error shows up and the check reads
    // the finished file by its path.
    if (!out.finish())
        return fail(update_package_file_error("could not write the package file", errno));
    if (auto ok = verify_minisign_file(file, update.signature, public_key); !ok)
        return fail("signature verification failed: " + ok.error().to_string());
    // Reached only after the signature matched; a partial or unverified package is deleted by the
    // destructor.
    out.keep();
    return {};
}

Result<void> replace_appimage(const std::string& appimage_path, const fs::path& package) {
    const fs::path target(appimage_path);
    // Set before the rename, so that the AppImage is executable from the moment it has its final
    // name; the download creates its file without that right.
    if (::chmod(package.c_str(), 0755) != 0)
        return fail("could not write the new AppImage: " + os_error(errno));
    // rename swaps the name in one step, so the path holds either the old or the new program. Both
    // must be on the same file system, or it fails.
    if (::rename(package.c_str(), target.c_str()) != 0)
        return fail("could not replace the AppImage: " + os_error(errno));
    // Make the rename itself durable.
    if (const int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// setenv may clash with other threads reading the environment, so this belongs at start-up, before
// threads or TLS begin.
void prepare_linux_updater_tls() {
    std::error_code ec;
    // A value that is already set stays, even an empty one.
    if (!std::getenv("SSL_CERT_FILE")) {
        for (const char* p :
             {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
              "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem",
              "/etc/ssl/cert.pem"}) {
            if (fs::is_regular_file(p, ec)) {
                ::setenv("SSL_CERT_FILE", p, 0);
                break;
            }
        }
    }
    if (!std::getenv("SSL_CERT_DIR")) {
        for (const char* p : {"/etc/ssl/certs", "/etc/pki/tls/certs"}) {
            if (fs::is_directory(p, ec)) {
                ::setenv("SSL_CERT_DIR", p, 0);
                break;
            }
        }
    }
}

}  // namespace orvel::update
