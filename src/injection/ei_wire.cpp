/*
 * Encodes and decodes ei messages and moves them over a socket together with file descriptors. A
 * MessageWriter builds one message, Wire::queue copies it into the outgoing buffer, and flush
 * sends what has gathered there. In the other direction Wire::read collects bytes until a whole
 * message is present, and ArgReader then takes its arguments in the order they were written.
 * Received descriptors wait in a queue of their own until take_fd hands them out.
 */
#include "injection/ei_wire.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvel::injection::ei {
namespace {

std::string errno_text(int e) {
    return std::strerror(e);
}

}  // namespace

// The header is fixed at 16 bytes: object at 0, length at 8, opcode at 12. bytes() and Wire::read
// rely on these offsets.
MessageWriter::MessageWriter(std::uint64_t object, std::uint32_t opcode) {
    u64(object);
    u32(0);  // length, filled in by bytes()
    u32(opcode);
}

MessageWriter& MessageWriter::u32(std::uint32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    buf_.insert(buf_.end(), p, p + 4);
    return *this;
}

MessageWriter& MessageWriter::u64(std::uint64_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    buf_.insert(buf_.end(), p, p + 8);
    return *this;
}

// A missing string is a bare length of 0, while an empty one has length 1 and a NUL. "name" gives
// length 5 and then 8 bytes: four letters, the NUL and three of padding.
MessageWriter& MessageWriter::str(std::optional<std::string_view> s) {
    if (!s) return u32(0);
    u32(static_cast<std::uint32_t>(s->size() + 1));
    buf_.insert(buf_.end(), s->begin(), s->end());
    buf_.push_back(0);
    while (buf_.size() % 4 != 0) buf_.push_back(0);
    return *this;
}

MessageWriter& MessageWriter::fd(int fd) {
    fds_.push_back(fd);
    return *this;
}

// Patches the length into a copy, so the writer itself keeps its 0 and can still be extended.
std::vector<std::uint8_t> MessageWriter::bytes() const {
    auto out = buf_;
    const auto len = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + 8, &len, 4);
    return out;
}

// A failed read leaves the position where it was.
std::expected<std::uint32_t, std::string> ArgReader::u32() {
    if (pos_ + 4 > body_.size()) return std::unexpected("message too short");
    std::uint32_t v;
    std::memcpy(&v, body_.data() + pos_, 4);
    pos_ += 4;
    return v;
}

std::expected<std::uint64_t, std::string> ArgReader::u64() {
    if (pos_ + 8 > body_.size()) return std::unexpected("message too short");
    std::uint64_t v;
    std::memcpy(&v, body_.data() + pos_, 8);
    pos_ += 8;
    return v;
}

// Length 0 yields an empty optional, not an empty string. Length 5 yields four characters and
// moves the position on by 8, past the NUL and padding.
std::expected<std::optional<std::string>, std::string> ArgReader::str() {
    auto len = u32();
    if (!len) return std::unexpected(len.error());
    if (*len == 0) return std::optional<std::string>();
    const std::size_t padded = (*len + 3u) & ~std::size_t{3};
    if (pos_ + padded > body_.size()) return std::unexpected("string runs past the message");
    if (body_[pos_ + *len - 1] != 0) return std::unexpected("string without terminator");
    std::string s(reinterpret_cast<const char*>(body_.data() + pos_), *len - 1);
    pos_ += padded;
    return std::optional<std::string>(std::move(s));
}

// Received descriptors that take_fd never handed out are closed here. Those queued for sending are
// not, they stay with the caller.
Wire::~Wire() {
    for (int fd : in_fds_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
}

// Only the descriptor numbers are copied, so the caller must keep them open until flush has sent
// them.
void Wire::queue(const MessageWriter& m) {
    const auto b = m.bytes();
    out_.insert(out_.end(), b.begin(), b.end());
    out_fds_.insert(out_fds_.end(), m.fds().begin(), m.fds().end());
}

std::expected<void, std::string> Wire::flush() {
    std::size_t sent = 0;
    while (sent < out_.size()) {
        iovec iov{out_.data() + sent, out_.size() - sent};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        std::vector<char> control;
        // Descriptors go with the first chunk only. They stay listed until a sendmsg succeeds, so
        // a retry after EINTR carries them again, but the rest of a partial send does not.
        if (!out_fds_.empty() && sent == 0) {
            control.resize(CMSG_SPACE(sizeof(int) * out_fds_.size()));
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * out_fds_.size());
            std::memcpy(CMSG_DATA(c), out_fds_.data(), sizeof(int) * out_fds_.size());
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            const int e = errno;
            out_.clear();
            out_fds_.clear();
            return std::unexpected(errno_text(e));
        }
        if (sent == 0) out_fds_.clear();
        sent += static_cast<std::size_t>(n);
    }
    out_.clear();
    return {};
}

std::expected<Wire::ReadStatus, std::string> Wire::read(
    Message& out, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered bytes are looked at first, because one recvmsg can bring several messages.
        if (in_.size() >= kHeaderBytes) {
            std::uint32_t len;
            std::memcpy(&len, in_.data() + 8, 4);
            if (len < kHeaderBytes || len > kMaxMessageBytes || len % 4 != 0)
                return std::unexpected("invalid message length " + std::to_string(len));
            if (in_.size() >= len) {
                std::memcpy(&out.object, in_.data(), 8);
                std::memcpy(&out.opcode, in_.data() + 12, 4);
                out.body.assign(in_.begin() + kHeaderBytes, in_.begin() + len);
                in_.erase(in_.begin(), in_.begin() + len);
                return ReadStatus::Message;
            }
        }
        // Rounded down to whole milliseconds, so less than one millisecond left counts as a
        // timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ReadStatus::Timeout;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (ready == 0) continue;
        std::uint8_t buf[4096];
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(errno_text(errno));
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            // Taking off the header length leaves the payload: 8 bytes hold two 4-byte
            // descriptors.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                in_fds_.push_back(fd);
            }
        }
        // Zero bytes mean the peer closed the stream, which is a normal end only between messages.
        if (n == 0) {
            if (in_.empty()) return ReadStatus::End;
            return std::unexpected("connection ended inside a message");
        }
        in_.insert(in_.end(), buf, buf + n);
    }
}

// The caller becomes the owner and has to close the descriptor.
int Wire::take_fd() {
    if (in_fds_.empty()) return -1;
    const int fd = in_fds_.front();
    in_fds_.pop_front();
    return fd;
}

}  // namespace orvel::injection::ei
