/*
 * Copies files and trees, writes small texts and edits desktop entries, reporting failures as
 * errors that carry the path. A copy is built in full in a staging file beside its destination and
 * then renamed over it, so a reader sees the old file or the new one, never a part. The tree copy
 * sends each entry that is not a folder through that same single-file copy and stops at the first
 * failure, leaving what it has already replaced.
 */
#include "applets/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "applets/linux_applets.hpp"
#include "common/atomic_file.hpp"
#include "common/private_files.hpp"

namespace orvel::linux_applets {
namespace fs = std::filesystem;
namespace {

// Desktop entries, activation files and markers are a few KiB at most.
constexpr std::size_t kMaxSmallText = 1024 * 1024;

// Closes its descriptor on every return path. It can't be copied, since two owners would close the
// same number twice.
struct OwnedFd {
    int fd = -1;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    // Reports the close error, which the destructor drops. The field is set to -1 first, so the
    // destructor does not close a number that may by then belong to another file.
    int close_now() {
        const int r = ::close(fd);
        fd = -1;
        return r == 0 ? 0 : errno;
    }
};

// The new content beside the destination, under a hidden name no panel scans.
fs::path staging_name(const fs::path& destination) {
    // For "a.desktop" this gives ".a.desktop.orvel-new" in the same folder. Rename works only
    // within one file system, so the staging file can't live in a temporary folder elsewhere.
    return destination.parent_path() / ("." + destination.filename().string() + ".orvel-new");
}

// 0 or the error number; `tmp` holds the whole copy on success.
int copy_into_new(int from, const fs::path& tmp, mode_t mode) {
    // A staging file left by an interrupted copy would make the O_EXCL open below fail. Finding
    // none is the usual case.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return errno;
    OwnedFd to(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (to.fd < 0) return errno;
    // The mode given to open is cut by the umask; fchmod sets the wanted bits exactly.
    if (::fchmod(to.fd, mode) != 0) return errno;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        std::size_t done = 0;
        // One write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(to.fd, buf + done, static_cast<std::size_t>(n) - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += static_cast<std::size_t>(w);
        }
    }
    // The data has to reach the disk before the caller renames, or a power cut could leave the
    // final name on an empty or partial file.
    if (::fsync(to.fd) != 0) return errno;
    return to.close_now();
}

}  // namespace

Error io_error(const fs::path& path, int err) {
    return Error(path.string() + ": " + std::system_category().message(err));
}

Result<void> make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(io_error(folder, ec.value()));
    return {};
}

Result<void> copy_file_replacing(const fs::path& source, const fs::path& destination,
                                 std::optional<mode_t> mode) {
    OwnedFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (from.fd < 0) return fail(io_error(source, errno));
    struct stat st {};
    if (::fstat(from.fd, &st) != 0) return fail(io_error(source, errno));
    // The check is made on the open descriptor, so it covers the very file that is read even if
    // the path changes meanwhile. O_NONBLOCK lets the open get this far on a pipe with no writer.
    if (!S_ISREG(st.st_mode)) return fail(source.string() + ": not a regular file");
    const fs::path tmp = staging_name(destination);
    // The mask drops the file type: a st_mode of 0100755 gives 0755.
    int err = copy_into_new(from.fd, tmp, mode.value_or(st.st_mode & 07777));
    if (err != 0) {
        ::unlink(tmp.c_str());
        return fail(io_error(tmp, err));
    }
    if (::rename(tmp.c_str(), destination.c_str()) != 0) {
        // Kept before the unlink, which may overwrite errno.
        err = errno;
        ::unlink(tmp.c_str());
        return fail(io_error(destination, err));
    }
    return {};
}

Result<void> write_text_replacing(const fs::path& path, std::string_view text) {
    if (int err = atomic_file::replace_umasked(path, text, 0666); err != 0)
        return fail(io_error(path, err));
    return {};
}

Result<std::string> read_small_text(const fs::path& path) {
    auto text = read_regular_file(path, kMaxSmallText);
    if (!text) return fail(std::move(text.error()).context(path.string()));
    return text;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Merges into an existing destination: files of the same name are replaced, and others there stay.
Result<void> copy_dir_all(const fs::path& source, const fs::path& destination) {
    if (auto made = make_folder(destination); !made) return made;
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return fail(io_error(source, ec.value()));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const fs::path target = destination / entry.path().filename();
        // The entry's own type is taken, without following links, so a link to a folder is never
        // descended into and can't cause an endless loop. It goes to the file copy, which refuses
        // it; a link to a file is copied as that file's content.
        const auto own = entry.symlink_status(ec);
        if (ec) return fail(io_error(entry.path(), ec.value()));
        if (fs::is_directory(own)) {
            if (auto copied = copy_dir_all(entry.path(), target); !copied) return copied;
        } else if (auto copied = copy_file_replacing(entry.path(), target); !copied) {
            return copied;
        }
    }
    // A failed increment turns the iterator into the end one, so the loop just stops; only this
    // check tells that from a complete listing.
    if (ec) return fail(io_error(source, ec.value()));
    // The renames of this folder survive a power cut together.
    (void)atomic_file::sync_directory(destination);
    return {};
}

// Replaces the value on every line that starts with "key=", in whatever group, or appends the line
// at the end when there is none. With key "Exec" and value "/b", the text "Exec=a\r\nTryExec=c"
// becomes "Exec=/b\nTryExec=c\n": carriage returns go, the last line gains its newline, and
// TryExec is left as it is.
std::string set_desktop_key(std::string_view content, std::string_view key,
                            std::string_view value) {
    const std::string prefix = std::string(key) + "=";
    std::string out;
    bool found = false;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = content.substr(start);
            start = content.size();
        } else {
            line = content.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            start = end + 1;
        }
        if (line.starts_with(prefix)) {
            out += prefix;
            out += value;
            found = true;
        } else {
            out += line;
        }
        out += '\n';
    }
    if (!found) {
        out += prefix;
        out += value;
        out += '\n';
    }
    return out;
}

Result<bool> remove_duplicate_user_cosmic_desktop(const fs::path& user_entry,
                                                  const fs::path& system_entry) {
    // The user's entry goes only while the system one is there to stand in for it. False means
    // nothing was removed, also when the entry vanished before the unlink.
    if (!is_file(user_entry) || !is_file(system_entry)) return false;
    if (::unlink(user_entry.c_str()) != 0) {
        if (errno == ENOENT) return false;
        return fail(io_error(user_entry, errno));
    }
    return true;
}

}  // namespace orvel::linux_applets
