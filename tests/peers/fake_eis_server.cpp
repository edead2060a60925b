/*
 * Plays the server side of an ei conversation over a socket pair, with one thread that reads the
 * client's requests and answers them in place. The client's finish request brings a connection, a
 * ping and a seat; its bind on that seat brings the devices; what it then sends to the device,
 * keyboard and text objects is only recorded. That thread and the test's calls share the records,
 * the client's name and context type and the closed flag under one mutex. The constructor starts
 * the thread, and the destructor shuts the socket down so that the thread's read ends and it can
 * be joined.
 */
#include "peers/fake_eis_server.hpp"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "injection/ei_wire.hpp"

namespace orvel::test {

namespace ei = injection::ei;

namespace {

// The ei protocol keeps ids from 0xff00000000000000 upward for objects the server creates, so
// these cannot collide with ids the client picks. Object 0 is the handshake.
constexpr std::uint64_t kConnection = 0xff00000000000001;
constexpr std::uint64_t kSeat = 0xff00000000000002;
constexpr std::uint64_t kPointerDevice = 0xff00000000000003;
constexpr std::uint64_t kDevice = 0xff00000000000004;
constexpr std::uint64_t kKeyboard = 0xff00000000000005;
constexpr std::uint64_t kText = 0xff00000000000006;
constexpr std::uint64_t kPointer = 0xff00000000000007;
// The seat announces one bit per capability and the client's bind sends back the bits it wants
// joined: 0x6 asks for keyboard and text but no pointer.
constexpr std::uint64_t kMaskPointer = 0x1, kMaskKeyboard = 0x2, kMaskText = 0x4;

// Compiles the layout with xkbcommon and puts its text into a memory file. The caller owns the
// returned descriptor and must close it.
int keymap_fd(const std::string& layout, std::uint32_t& size) {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{"evdev", "pc105", layout.c_str(), "", ""};
    xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!km) throw std::runtime_error("cannot compile the test keymap");
    char* text = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::string s(text);
    std::free(text);
    xkb_keymap_unref(km);
    xkb_context_unref(ctx);
    const int fd = ::memfd_create("eis-keymap", MFD_CLOEXEC);
    // The size counts the terminating NUL, which is written too: a text of 100 bytes gives 101.
    size = static_cast<std::uint32_t>(s.size() + 1);
    if (fd < 0 || ::write(fd, s.c_str(), size) != static_cast<ssize_t>(size))
        throw std::runtime_error("cannot write the test keymap");
    return fd;
}

}  // namespace

struct FakeEisServer::Impl {
    FakeEisOptions options;
    int client = -1;
    std::unique_ptr<ei::Wire> wire;
    // Guards requests, name, context_type and closed. It is mutable because the const getters lock
    // it as well.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<EisRequest> requests;
    std::string name;
    std::uint32_t context_type = 0;
    bool closed = false;
    std::thread thread;

    // Waiters wake for each record, but wait_closed tests only the closed flag and goes back to
    // sleep.
    void record(EisRequest r) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(r));
        changed.notify_all();
    }

    // Flushes after each message, so nothing is left in the queue when run goes back to waiting in
    // read. The flush result is dropped; the loop ends on what read reports.
    void send(const ei::MessageWriter& m) {
        wire->queue(m);
        (void)wire->flush();
    }

    // Announces the device on the seat, describes it, closes the description with done and only
    // then resumes it. For the full device an interface needs both its option and its bit in
    // bound: with bound 0x2 and both options on, only ei_keyboard is offered. A pointer-only
    // device ignores bound.
    void add_device(std::uint64_t device, std::uint64_t bound, bool pointer_only) {
        send(ei::MessageWriter(kSeat, ei::seat_ev::kDevice).u64(device).u32(1));
        send(ei::MessageWriter(device, ei::device_ev::kName).str("stand-in"));
        if (pointer_only) {
            send(ei::MessageWriter(device, ei::device_ev::kInterface)
                     .u64(kPointer)
                     .str("ei_pointer")
                     .u32(1));
        } else {
            if (options.keyboard && (bound & kMaskKeyboard)) {
                send(ei::MessageWriter(device, ei::device_ev::kInterface)
                         .u64(kKeyboard)
                         .str("ei_keyboard")
                         .u32(1));
                // The keymap is addressed to the keyboard object, so it has to follow the
                // interface event that introduces that object.
                if (!options.keymap_layout.empty()) {
                    std::uint32_t size = 0;
                    const int fd = keymap_fd(options.keymap_layout, size);
                    ei::MessageWriter m(kKeyboard, ei::keyboard_ev::kKeymap);
                    m.u32(ei::kKeymapXkb).u32(size).fd(fd);
                    send(m);
                    ::close(fd);
                }
            }
            if (options.text && (bound & kMaskText)) {
                send(ei::MessageWriter(device, ei::device_ev::kInterface)
                         .u64(kText)
                         .str("ei_text")
                         .u32(1));
            }
        }
        send(ei::MessageWriter(device, ei::device_ev::kDone));
        // The two devices get different serials, so the serial recorded with start_emulating tells
        // which resume the client went by.
        if (options.resume)
            send(ei::MessageWriter(device, ei::device_ev::kResumed)
                     .u32(pointer_only ? 7 : kResumeSerial));
        // Shuts the socket down without closing it, so the descriptor number stays valid for the
        // wire and for the destructor.
        if (options.hang_up_after_device && !pointer_only) ::shutdown(wire->fd(), SHUT_RDWR);
    }

    // Thread body. The deadline is set anew for each read, so the loop survives any length of
    // conversation but gives up after 60 seconds without a message.
    void run() {
        using namespace std::chrono_literals;
        if (!options.silent) send(ei::MessageWriter(0, ei::handshake_ev::kHandshakeVersion).u32(1));
        for (;;) {
            ei::Message m;
            auto status = wire->read(m, std::chrono::steady_clock::now() + 60s);
            if (!status || *status != ei::Wire::ReadStatus::Message) break;
            // A silent server still reads, so that it notices the client closing its end, but it
            // records and answers nothing.
            if (options.silent) continue;
            ei::ArgReader args(m);
            if (m.object == 0) {
                if (m.opcode == ei::handshake_req::kName) {
                    std::lock_guard lock(mutex);
                    // An argument that cannot be read and a null string both end up as an empty
                    // name.
                    name = args.str().value_or(std::nullopt).value_or("");
                } else if (m.opcode == ei::handshake_req::kContextType) {
                    std::lock_guard lock(mutex);
                    context_type = args.u32().value_or(0);
                } else if (m.opcode == ei::handshake_req::kFinish) {
                    // The connection event carries serial 5, the id of the new connection object
                    // and its version.
                    send(ei::MessageWriter(0, ei::handshake_ev::kConnection)
                             .u32(5)
                             .u64(kConnection)
                             .u32(1));
                    // The client gets the disconnect notice in place of a seat, while the socket
                    // stays open and the loop reads on until the client hangs up.
                    if (options.disconnect_before_device) {
                        send(ei::MessageWriter(kConnection, ei::connection_ev::kDisconnected)
                                 .u32(5)
                                 .u32(0)
                                 .str("bye"));
                        continue;
                    }
                    // The ping hands the client a new object id. The answer comes back addressed
                    // to that id and is recorded below as "pong".
                    send(ei::MessageWriter(kConnection, ei::connection_ev::kPing)
                             .u64(0xff000000000000aa)
                             .u32(1));
                    send(
                        ei::MessageWriter(kConnection, ei::connection_ev::kSeat).u64(kSeat).u32(1));
                    send(ei::MessageWriter(kSeat, ei::seat_ev::kName).str("seat0"));
                    send(ei::MessageWriter(kSeat, ei::seat_ev::kCapability)
                             .u64(kMaskPointer)
                             .str("ei_pointer"));
                    send(ei::MessageWriter(kSeat, ei::seat_ev::kCapability)
                             .u64(kMaskKeyboard)
                             .str("ei_keyboard"));
                    send(ei::MessageWriter(kSeat, ei::seat_ev::kCapability)
                             .u64(kMaskText)
                             .str("ei_text"));
                    // Ends the description of the seat, so every capability has to be sent before
                    // it.
                    send(ei::MessageWriter(kSeat, ei::seat_ev::kDone));
                }
                continue;
            }
            if (m.object == 0xff000000000000aa) {
                record({"pong", {args.u64().value_or(0)}, {}});
            } else if (m.object == kSeat && m.opcode == ei::seat_req::kBind) {
                // The devices depend on the mask, so they are sent only from here. With
                // unusable_device_first a client that simply takes the first device ends up with
                // one that has no keyboard or text.
                const auto mask = args.u64().value_or(0);
                record({"bind", {mask}, {}});
                if (options.unusable_device_first) add_device(kPointerDevice, mask, true);
                add_device(kDevice, mask, false);
            } else if (m.object == kDevice) {
                if (m.opcode == ei::device_req::kStartEmulating) {
                    // The reader hands out arguments in wire order, so the serial is taken before
                    // the value that follows it.
                    const auto serial = args.u32().value_or(0);
                    record({"start_emulating", {serial, args.u32().value_or(0)}, {}});
                } else if (m.opcode == ei::device_req::kStopEmulating) {
                    record({"stop_emulating", {args.u32().value_or(0)}, {}});
                } else if (m.opcode == ei::device_req::kFrame) {
                    const auto serial = args.u32().value_or(0);
                    record({"frame", {serial, args.u64().value_or(0)}, {}});
                }
            } else if (m.object == kKeyboard && m.opcode == ei::keyboard_req::kKey) {
                const auto key = args.u32().value_or(0);
                record({"key", {key, args.u32().value_or(0)}, {}});
            } else if (m.object == kText && m.opcode == ei::text_req::kUtf8) {
                record({"text", {}, args.str().value_or(std::nullopt).value_or("")});
            }
        }
        // Reached on every way out of the loop: the client's hang-up, a read error or the idle
        // limit. So closed can also become true with the client's end still open.
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
};

// The options are stored before the thread starts, so it can read them without the lock. The pair
// is AF_UNIX because the keymap travels as a file descriptor.
FakeEisServer::FakeEisServer(FakeEisOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    impl_->wire = std::make_unique<ei::Wire>(fds[0]);
    impl_->client = fds[1];
    impl_->thread = std::thread([this] { impl_->run(); });
}

FakeEisServer::~FakeEisServer() {
    ::shutdown(impl_->wire->fd(), SHUT_RDWR);
    // The thread uses the wire and the mutex, so it has to end before impl_ is freed.
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->client >= 0) ::close(impl_->client);
}

// Leaves -1 behind: a second call returns -1, and the destructor no longer closes the descriptor.
int FakeEisServer::take_client_fd() {
    return std::exchange(impl_->client, -1);
}

std::vector<EisRequest> FakeEisServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Filters the copy that requests() makes, so the lock is not held during the loop.
std::vector<std::string> FakeEisServer::texts() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
        if (r.what == "text") out.push_back(r.text);
    return out;
}

// Returns false on timeout, and true at once if the thread has already finished.
bool FakeEisServer::wait_closed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->closed; });
}

std::string FakeEisServer::client_name() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->name;
}

std::uint32_t FakeEisServer::client_context_type() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->context_type;
}

}  // namespace orvel::test
