#include "common/private_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace orvel {
namespace {

Error os_error(int err) {
    return Error(std::error_code(err, std::generic_category()).message());
}

// Closes on every road out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Error refusal(const struct stat& st, std::size_t max_bytes) {
    if (!S_ISREG(st.st_mode))
        return Error::with_cause("not a regular file", FileRefusal::not_regular);
    return Error::with_cause(fmt::format("larger than {} bytes", max_bytes),
                             FileRefusal::too_large);
}

bool acceptable(const struct stat& st, std::size_t max_bytes) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // Looked at before it is opened: opening a FIFO for reading waits for a
    // writer, and a device may never end.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(os_error(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
    if (!acceptable(st, max_bytes)) return fail(refusal(st, max_bytes));
    // Non-blocking, in case the name was swapped for a FIFO since.
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (f.fd < 0) return fail(os_error(errno));
    if (::fstat(f.fd, &st) != 0) return fail(os_error(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
    if (!acceptable(st, max_bytes)) return fail(refusal(st, max_bytes));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        out.append(buf, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same cap.
        if (out.size() > max_bytes) return fail(refusal(st, max_bytes));
    }
    return out;
}

Result<bool> restrict_to_owner(const std::filesystem::path& path) {
    // Through the name itself, never a link: a config.json linked to a file
    // of the system would otherwise take that file away from everyone else.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return false;
    // The mode goes on what was opened, in case the name was swapped since.
    Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (f.fd < 0) return fail(os_error(errno == ELOOP ? EPERM : errno));
    if (::fstat(f.fd, &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return false;
    if (::fchmod(f.fd, st.st_mode & 07700) != 0) return fail(os_error(errno));
    return true;
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (f.fd < 0) return fail(os_error(errno));
    // An existing file keeps its mode through O_CREAT, and the umask may
    // only have narrowed a new one; make it exact.
    if (::fchmod(f.fd, 0600) != 0) return fail(os_error(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    const int fd = std::exchange(f.fd, -1);
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
}

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace orvel
