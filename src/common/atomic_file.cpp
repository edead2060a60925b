#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvel::atomic_file {
namespace {

// Closes on every road out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports what close said (a late write error shows here).
    int close_now() {
        const int r = ::close(fd);
        fd = -1;
        return r == 0 ? 0 : errno;
    }
};

}  // namespace

std::expected<std::string, int> read_all(const std::filesystem::path& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return std::unexpected(errno);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

// With `exact`, the umask does not narrow `mode`.
int write_to_new_file(Fd& f, std::string_view bytes, mode_t mode, bool exact) {
    // The umask may only have narrowed it; make it exact.
    if (exact && ::fchmod(f.fd, mode) != 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0) return errno;
    return f.close_now();
}

int write_synced_mode(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                      bool exact) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return errno;
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (f.fd < 0) return errno;
    const int err = write_to_new_file(f, bytes, mode, exact);
    // A full disk leaves an empty or cut file: it goes at once, not at the
    // next start.
    if (err != 0) ::unlink(path.c_str());
    return err;
}

int replace_mode(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                 bool exact) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    int err = write_synced_mode(tmp, bytes, mode, exact);
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return err;
    }
    // The new name is in place; a failed flush of the directory can at worst
    // bring back the old content after a power cut.
    (void)sync_directory(path.parent_path());
    return 0;
}

}  // namespace

int write_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    return write_synced_mode(path, bytes, mode, true);
}

int sync_directory(const std::filesystem::path& dir) {
    Fd f(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (f.fd < 0) return errno;
    if (::fsync(f.fd) != 0) return errno;
    return 0;
}

int replace(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    return replace_mode(path, bytes, mode, true);
}

int replace_umasked(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    return replace_mode(path, bytes, mode, false);
}

int set_aside(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path aside = path;
    aside += std::string(suffix);
    if (::rename(path.c_str(), aside.c_str()) != 0) return errno;
    (void)sync_directory(path.parent_path());
    return 0;
}

}  // namespace orvel::atomic_file
