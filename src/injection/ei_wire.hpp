#pragma once
// The ei protocol's wire format, for both ends of a connection: each message
// is a 16-byte header (object id u64, total length u32, opcode u32) followed
// by 4-byte aligned arguments in host byte order; strings carry their length
// including the final NUL and are padded; file descriptors travel beside the
// bytes as SCM_RIGHTS. Shared by the client and the test stand-in server.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::injection::ei {

// Context types of the handshake.
inline constexpr std::uint32_t kContextReceiver = 1;
inline constexpr std::uint32_t kContextSender = 2;

// Opcodes by interface; requests go client to server, events the other way.
namespace handshake_req {
inline constexpr std::uint32_t kHandshakeVersion = 0, kFinish = 1, kContextType = 2, kName = 3,
                               kInterfaceVersion = 4;
}
namespace handshake_ev {
inline constexpr std::uint32_t kHandshakeVersion = 0, kInterfaceVersion = 1, kConnection = 2;
}
namespace connection_req {
inline constexpr std::uint32_t kSync = 0, kDisconnect = 1;
}
namespace connection_ev {
inline constexpr std::uint32_t kDisconnected = 0, kSeat = 1, kInvalidObject = 2, kPing = 3;
}
namespace pingpong_req {
inline constexpr std::uint32_t kDone = 0;
}
namespace seat_req {
inline constexpr std::uint32_t kRelease = 0, kBind = 1;
}
namespace seat_ev {
inline constexpr std::uint32_t kDestroyed = 0, kName = 1, kCapability = 2, kDone = 3, kDevice = 4;
}
namespace device_req {
inline constexpr std::uint32_t kRelease = 0, kStartEmulating = 1, kStopEmulating = 2, kFrame = 3;
}
namespace device_ev {
inline constexpr std::uint32_t kDestroyed = 0, kName = 1, kDeviceType = 2, kDimensions = 3,
                               kRegion = 4, kInterface = 5, kDone = 6, kResumed = 7, kPaused = 8;
}
namespace keyboard_req {
inline constexpr std::uint32_t kRelease = 0, kKey = 1;
}
namespace keyboard_ev {
inline constexpr std::uint32_t kDestroyed = 0, kKeymap = 1, kKey = 2, kModifiers = 3;
}
namespace text_req {
inline constexpr std::uint32_t kRelease = 0, kKeysym = 1, kUtf8 = 2;
}

inline constexpr std::uint32_t kKeymapXkb = 1;
inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kMaxMessageBytes = 1u << 20;

// Builds one message.
class MessageWriter {
public:
    MessageWriter(std::uint64_t object, std::uint32_t opcode);
    MessageWriter& u32(std::uint32_t v);
    MessageWriter& u64(std::uint64_t v);
    MessageWriter& str(std::optional<std::string_view> s);
    MessageWriter& fd(int fd);                // sent beside the bytes; not closed here
    std::vector<std::uint8_t> bytes() const;  // with the length filled in
    const std::vector<int>& fds() const { return fds_; }

private:
    std::vector<std::uint8_t> buf_;
    std::vector<int> fds_;
};

struct Message {
    std::uint64_t object = 0;
    std::uint32_t opcode = 0;
    std::vector<std::uint8_t> body;
};

// Reads the arguments of one message in order; any overrun is an error.
class ArgReader {
public:
    explicit ArgReader(const Message& m) : body_(m.body) {}
    std::expected<std::uint32_t, std::string> u32();
    std::expected<std::uint64_t, std::string> u64();
    std::expected<std::optional<std::string>, std::string> str();

private:
    const std::vector<std::uint8_t>& body_;
    std::size_t pos_ = 0;
};

// One end of a stream socket. Owns the descriptor.
class Wire {
public:
    explicit Wire(int fd) : fd_(fd) {}
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    int fd() const { return fd_; }
    void queue(const MessageWriter& m);
    // Sends everything queued; the system's error text on failure.
    std::expected<void, std::string> flush();

    enum class ReadStatus { Message, End, Timeout };
    // The next whole message, waiting with poll() at most until `deadline`.
    std::expected<ReadStatus, std::string> read(Message& out,
                                                std::chrono::steady_clock::time_point deadline);
    // A descriptor received with the bytes, oldest first; -1 when none.
    int take_fd();

private:
    int fd_;
    std::vector<std::uint8_t> out_;
    std::vector<int> out_fds_;
    std::vector<std::uint8_t> in_;
    std::deque<int> in_fds_;
};

}  // namespace orvel::injection::ei
