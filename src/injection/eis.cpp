/*
 * Sends text, key taps and Ctrl chords to a compositor's EIS server as an ei client. A
 * Conversation holds the protocol state of one socket: it shakes hands, binds seats, picks a
 * device and queues input requests. begin() brings it to a resumed device before anything is sent,
 * start_emulating opens the input, and finish or stop_and_fail closes it and flushes. The
 * eis_*_blocking functions use a fresh Conversation for one action, while EisLink keeps one across
 * calls, so later sends skip the handshake. Once a Conversation is marked broken, begin() refuses
 * it.
 */
#include "injection/eis.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "common/text.hpp"
#include "injection/ei_wire.hpp"
#include "injection/paste_clipboard.hpp"
#include "injection/remote_desktop.hpp"
#include "log/log.hpp"

namespace orvel::injection::libei {
namespace {

using ei::ArgReader;
using ei::Message;
using ei::MessageWriter;
using ei::Wire;

constexpr const char* kClientName = "orvel";

// Interfaces this client speaks, all at version 1.
constexpr std::pair<const char*, std::uint32_t> kInterfaces[] = {
    {"ei_connection", 1}, {"ei_callback", 1}, {"ei_pingpong", 1}, {"ei_seat", 1},
    {"ei_device", 1},     {"ei_keyboard", 1}, {"ei_text", 1},
};

// What an object id refers to. Conversation::handle chooses how to read an event by this kind,
// since opcodes repeat between interfaces.
enum class Kind { Handshake, Connection, Seat, Device, Keyboard, Text, Other };

// Filled in piece by piece as the server's interface and keymap events arrive.
struct Device {
    std::uint64_t id = 0;
    std::uint64_t keyboard = 0;  // ei_keyboard object, 0 when absent
    std::uint64_t text = 0;      // ei_text object, 0 when absent
    std::string keymap;          // xkb keymap text, when the compositor sent one
};

// The masks are chosen by the server, so they are stored by interface name and combined when the
// seat is bound.
struct Seat {
    std::map<std::string, std::uint64_t> capabilities;  // interface -> mask
};

// What the wait for a device ended with.
enum class WaitEnd { Device, Disconnected, NoDevice };

struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// The keysym each evdev code stands for on a US layout; the device's keymap
// tells which key gives that keysym on the user's layout.
std::optional<xkb_keysym_t> us_keysym(std::uint32_t evdev) {
    switch (evdev) {
        case kKeyLeftCtrl: return XKB_KEY_Control_L;
        case kKeyV: return XKB_KEY_v;
        case kKeyZ: return XKB_KEY_z;
        case kKeyEnter: return XKB_KEY_Return;
        case kKeyBackspace: return XKB_KEY_BackSpace;
        // Any other key has no keysym here, and keycode_for sends its code unchanged.
        default: return std::nullopt;
    }
}

// One client session on one socket, whose descriptor it owns. The requests below only queue
// messages, which leave with flush(). They address the chosen device, so begin() must have
// succeeded before they are used.
class Conversation {
public:
    explicit Conversation(int fd) : wire_(fd) {}

    std::expected<void, std::string> handshake(EisClock::time_point deadline) {
        // Object 0 exists from the start of the connection. The ids of the other objects arrive in
        // events.
        objects_[0] = Kind::Handshake;
        bool version_seen = false;
        for (;;) {
            Message m;
            auto status = wire_.read(m, deadline);
            if (!status) return std::unexpected(status.error());
            if (*status == Wire::ReadStatus::End) return std::unexpected("connection closed");
            if (*status == Wire::ReadStatus::Timeout) return std::unexpected("timed out");
            // Events for other objects are dropped until the connection exists.
            if (m.object != 0) continue;
            ArgReader args(m);
            // The server speaks first. The flag makes sure the reply goes out once even if the
            // version event is repeated.
            if (m.opcode == ei::handshake_ev::kHandshakeVersion && !version_seen) {
                version_seen = true;
                wire_.queue(MessageWriter(0, ei::handshake_req::kHandshakeVersion).u32(1));
                wire_.queue(
                    MessageWriter(0, ei::handshake_req::kContextType).u32(ei::kContextSender));
                wire_.queue(MessageWriter(0, ei::handshake_req::kName).str(kClientName));
                for (const auto& [name, version] : kInterfaces)
                    wire_.queue(MessageWriter(0, ei::handshake_req::kInterfaceVersion)
                                    .str(name)
                                    .u32(version));
                // Finish ends the client's announcements, so it has to follow the name, the
                // context type and the interface list.
                wire_.queue(MessageWriter(0, ei::handshake_req::kFinish));
                if (auto f = wire_.flush(); !f) return std::unexpected(f.error());
            } else if (m.opcode == ei::handshake_ev::kConnection) {
                auto serial = args.u32();
                auto id = args.u64();
                if (!serial || !id) return std::unexpected("malformed connection event");
                serial_ = *serial;
                // Registers the connection under the id the server gave it, otherwise handle()
                // would ignore its seat and ping events.
                objects_[*id] = Kind::Connection;
                handshaken_ = true;
                return {};
            }
        }
    }

    // Binds every seat, waits at most two seconds for a usable device.
    std::expected<WaitEnd, std::string> wait_device(bool want_text) {
        // This wait has its own time limit and does not use the deadline given to begin().
        const auto deadline = EisClock::now() + kDeviceWait;
        while (EisClock::now() < deadline) {
            Message m;
            auto status = wire_.read(m, deadline);
            if (!status) return std::unexpected(status.error());
            if (*status == Wire::ReadStatus::End) broken_ = true;
            if (*status != Wire::ReadStatus::Message) break;
            auto end = handle(m, want_text);
            if (!end) return std::unexpected(end.error());
            // Two layers are unwrapped here: an error is an event that could not be decoded, an
            // empty optional means keep waiting, and a value ends the wait.
            if (*end) return **end;
        }
        return WaitEnd::NoDevice;
    }

    // What arrived since the last send, read without waiting: pings are
    // answered, a paused device waits for its resume at the next send.
    std::expected<void, std::string> drain(bool want_text) {
        for (;;) {
            Message m;
            auto status = wire_.read(m, EisClock::now());
            if (!status) return std::unexpected(status.error());
            if (*status == Wire::ReadStatus::Timeout) return {};
            if (*status == Wire::ReadStatus::End) {
                broken_ = true;
                return {};
            }
            auto end = handle(m, want_text);
            if (!end) return std::unexpected(end.error());
            // A resumed device does not end this loop, so a pause or removal that follows it in
            // the buffer is applied as well.
            if (*end && **end == WaitEnd::Disconnected) {
                broken_ = true;
                return {};
            }
        }
    }

    bool handshaken() const { return handshaken_; }
    // A paused device keeps its id in device_ with resumed_ false, so both have to be checked.
    bool resumed() const { return resumed_ && device_ != 0; }
    bool broken() const { return broken_; }
    void mark_broken() { broken_ = true; }
    int fd() const { return wire_.fd(); }

    // at() throws when device_ is not in the map, so call this only once a device has been chosen.
    const Device& device() const { return devices_.at(device_); }
    std::uint32_t serial() const { return serial_; }

    void start_emulating() {
        wire_.queue(MessageWriter(device_, ei::device_req::kStartEmulating).u32(serial_).u32(1));
    }
    void stop_emulating() {
        wire_.queue(MessageWriter(device_, ei::device_req::kStopEmulating).u32(serial_));
    }
    void frame(std::uint64_t timestamp) {
        wire_.queue(MessageWriter(device_, ei::device_req::kFrame).u32(serial_).u64(timestamp));
    }
    // Takes the evdev code of the US key and sends the code that gives the same keysym on the
    // device's layout. The press or release belongs to the next frame().
    void key(std::uint32_t evdev, bool press) {
        wire_.queue(MessageWriter(device().keyboard, ei::keyboard_req::kKey)
                        .u32(keycode_for(evdev))
                        .u32(press ? 1 : 0));
    }
    void text(std::string_view piece) {
        wire_.queue(MessageWriter(device().text, ei::text_req::kUtf8).str(piece));
    }
    // A failed send marks the conversation broken, so a kept link refuses further sends.
    std::expected<void, std::string> flush() {
        auto f = wire_.flush();
        if (!f) broken_ = true;
        return f;
    }

private:
    // A finished wait (device taken or disconnected), nothing to end it, or an
    // undecodable event.
    std::expected<std::optional<WaitEnd>, std::string> handle(const Message& m, bool want_text) {
        // Events of unregistered objects fall under Other and are ignored.
        auto kind_it = objects_.find(m.object);
        const Kind kind = kind_it == objects_.end() ? Kind::Other : kind_it->second;
        ArgReader args(m);
        auto bad = [](const std::string& e) { return std::unexpected(e); };
        switch (kind) {
            case Kind::Connection:
                if (m.opcode == ei::connection_ev::kDisconnected) {
                    broken_ = true;
                    return WaitEnd::Disconnected;
                }
                if (m.opcode == ei::connection_ev::kSeat) {
                    auto id = args.u64();
                    if (!id) return bad(id.error());
                    objects_[*id] = Kind::Seat;
                    // The lookup alone creates the empty entry that the capability events fill.
                    seats_[*id];
                } else if (m.opcode == ei::connection_ev::kPing) {
                    auto id = args.u64();
                    if (!id) return bad(id.error());
                    // The answer goes to the object named in the ping, not to the connection, and
                    // is flushed at once because the caller may go back to waiting.
                    wire_.queue(MessageWriter(*id, ei::pingpong_req::kDone).u64(0));
                    (void)wire_.flush();
                }
                break;
            case Kind::Seat: {
                auto& seat = seats_[m.object];
                if (m.opcode == ei::seat_ev::kCapability) {
                    auto mask = args.u64();
                    auto name = args.str();
                    if (!mask) return bad(mask.error());
                    if (!name) return bad(name.error());
                    // A capability without a name cannot be matched later, so it is skipped.
                    if (*name) seat.capabilities[**name] = *mask;
                } else if (m.opcode == ei::seat_ev::kDone) {
                    // The masks of the wanted capabilities are ORed together. With 4 for the
                    // keyboard and 32 for text, the result is 36 if text is wanted and 4 if not.
                    std::uint64_t bind = 0;
                    for (const auto& [name, mask] : seat.capabilities) {
                        if (name == "ei_keyboard" || (want_text && name == "ei_text")) bind |= mask;
                    }
                    // Sent right away, since wait_device only reads and the request would
                    // otherwise sit in the buffer while the device it asks for is awaited.
                    wire_.queue(MessageWriter(m.object, ei::seat_req::kBind).u64(bind));
                    (void)wire_.flush();
                } else if (m.opcode == ei::seat_ev::kDevice) {
                    auto id = args.u64();
                    if (!id) return bad(id.error());
                    // Only recorded here. A device is chosen when it resumes, after its interfaces
                    // are known.
                    objects_[*id] = Kind::Device;
                    devices_[*id].id = *id;
                }
                break;
            }
            case Kind::Device: {
                auto& dev = devices_[m.object];
                if (m.opcode == ei::device_ev::kInterface) {
                    auto id = args.u64();
                    auto name = args.str();
                    if (!id) return bad(id.error());
                    if (!name) return bad(name.error());
                    // A null name becomes an empty string and ends up as Other.
                    const std::string iface = name->value_or("");
                    if (iface == "ei_keyboard") {
                        dev.keyboard = *id;
                        objects_[*id] = Kind::Keyboard;
                        // Keymap events arrive on the keyboard object, so this leads from there
                        // back to its device.
                        keyboard_device_[*id] = m.object;
                    } else if (iface == "ei_text") {
                        dev.text = *id;
                        objects_[*id] = Kind::Text;
                    } else {
                        objects_[*id] = Kind::Other;
                    }
                } else if (m.opcode == ei::device_ev::kResumed) {
                    auto serial = args.u32();
                    if (!serial) return bad(serial.error());
                    // The chosen device is always taken again, which refreshes the serial. Another
                    // device is taken only while none is resumed and if it has a usable interface:
                    // if A is paused and B resumes with a keyboard, B takes over.
                    if (device_ == m.object ||
                        (!resumed() && (dev.keyboard != 0 || (want_text && dev.text != 0)))) {
                        device_ = m.object;
                        serial_ = *serial;
                        resumed_ = true;
                        return WaitEnd::Device;
                    }
                } else if (m.opcode == ei::device_ev::kPaused && m.object == device_) {
                    // device_ is kept, so the later resume of the same device is recognised.
                    resumed_ = false;
                } else if (m.opcode == ei::device_ev::kDestroyed && m.object == device_) {
                    resumed_ = false;
                    // A destroyed device will not resume, so the choice is cleared and the next
                    // suitable device can be taken.
                    device_ = 0;
                }
                break;
            }
            case Kind::Keyboard:
                if (m.opcode == ei::keyboard_ev::kKeymap) {
                    auto type = args.u32();
                    auto size = args.u32();
                    if (!type) return bad(type.error());
                    if (!size) return bad(size.error());
                    // Taken only after both numbers decoded. If decoding fails, the descriptor
                    // stays with the wire, whose destructor closes it.
                    const int fd = wire_.take_fd();
                    if (fd < 0) return bad("keymap event without a file descriptor");
                    // Only xkb keymaps between 1 byte and just under 16 MiB are read. For anything
                    // else the keymap stays as it was and the descriptor is still closed.
                    if (*type == ei::kKeymapXkb && *size > 0 && *size < (16u << 20)) {
                        void* map = ::mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
                        if (map != MAP_FAILED) {
                            // Copied out because the mapping ends right after. The trailing NULs
                            // that may be counted in the size are then cut off.
                            std::string km(static_cast<const char*>(map), *size);
                            ::munmap(map, *size);
                            while (!km.empty() && km.back() == '\0') km.pop_back();
                            devices_[keyboard_device_[m.object]].keymap = std::move(km);
                        }
                    }
                    ::close(fd);
                }
                break;
            case Kind::Handshake:
            case Kind::Text:
            case Kind::Other: break;
        }
        return std::optional<WaitEnd>();
    }

    // Finds the key that gives the wanted keysym on the user's layout. On a German layout the US Z
    // key gives y, so the search finds z at xkb code 29 and returns evdev 21.
    std::uint32_t keycode_for(std::uint32_t evdev) {
        const auto wanted = us_keysym(evdev);
        const auto& km = device().keymap;
        // Without a known keysym or a keymap there is nothing to translate, and the US code is the
        // best answer.
        if (!wanted || km.empty()) return evdev;
        if (!keymap_) {
            // The keymap text is complete in itself, so neither the include paths nor the XKB
            // environment variables are needed. The compiled keymap holds its own reference to the
            // context, which can therefore be released here.
            std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(
                xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                               XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
                &xkb_context_unref);
            if (!ctx) return evdev;
            keymap_.reset(xkb_keymap_new_from_string(
                ctx.get(), km.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
            if (!keymap_) return evdev;
        }
        // Prefer the US key itself when it gives the keysym on this layout.
        auto gives = [&](xkb_keycode_t code) {
            const xkb_keysym_t* syms = nullptr;
            // Looks at the first layout and the unshifted level only, so a key that needs Shift
            // for the keysym does not match. A code without symbols gives n = 0 or less and no
            // match.
            const int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), code, 0, 0, &syms);
            for (int i = 0; i < n; ++i)
                if (syms[i] == *wanted) return true;
            return false;
        };
        // xkb keycodes are evdev codes plus 8.
        if (gives(evdev + 8)) return evdev;
        const auto min = xkb_keymap_min_keycode(keymap_.get());
        const auto max = xkb_keymap_max_keycode(keymap_.get());
        for (xkb_keycode_t code = min; code <= max; ++code) {
            // Codes below 8 have no evdev counterpart, and subtracting 8 from them would wrap
            // around. The lowest matching code wins.
            if (code >= 8 && gives(code)) return code - 8;
        }
        // No key gives the keysym, so the US position is sent.
        return evdev;
    }

    // Closes the socket when the conversation is destroyed.
    Wire wire_;
    // Last serial from the connection event or from the chosen device's resume. Start, stop and
    // frame requests send it back.
    std::uint32_t serial_ = 0;
    // Kind of each known object id, which handle() uses to route events.
    std::map<std::uint64_t, Kind> objects_;
    std::map<std::uint64_t, Seat> seats_;
    std::map<std::uint64_t, Device> devices_;
    // From keyboard object id to the id of the device it belongs to.
    std::map<std::uint64_t, std::uint64_t> keyboard_device_;
    // The chosen device, 0 when there is none.
    std::uint64_t device_ = 0;
    bool handshaken_ = false;
    bool resumed_ = false;
    // Set when the connection ends or fails and never cleared.
    bool broken_ = false;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
};

// `bind_text`: the text capability is bound and a text-only device will do;
// `text_send`: the failure texts are those of a text send.
std::expected<void, std::string> begin(Conversation& c, bool bind_text, bool text_send,
                                       EisClock::time_point deadline) {
    // A broken conversation cannot be revived, the caller needs a new one.
    if (c.broken()) return std::unexpected(std::string("EIS disconnected"));
    if (!c.handshaken()) {
        if (auto h = c.handshake(deadline); !h) {
            c.mark_broken();
            return std::unexpected("EIS handshake: " + h.error());
        }
    } else if (auto d = c.drain(bind_text); !d) {
        c.mark_broken();
        return std::unexpected("EIS event: " + d.error());
    }
    // drain() can succeed and still have found the connection closed, so the flag is checked
    // again.
    if (c.broken()) return std::unexpected(std::string("EIS disconnected"));
    // A device still resumed from an earlier send is used without waiting.
    if (c.resumed()) return {};
    auto end = c.wait_device(bind_text);
    if (!end) {
        c.mark_broken();
        return std::unexpected("EIS event: " + end.error());
    }
    switch (*end) {
        case WaitEnd::Device: return {};
        case WaitEnd::Disconnected:
            return std::unexpected(std::string(
                text_send ? "EIS disconnected before a keyboard was ready" : "EIS disconnected"));
        case WaitEnd::NoDevice: break;
    }
    return std::unexpected(std::string(text_send ? "EIS: no keyboard/text device (portal denied?)"
                                                 : "EIS: no keyboard"));
}

// Ends the emulation and returns the given error. The result of the flush is dropped, because the
// first error is the one that explains the failure.
EisResult stop_and_fail(Conversation& c, std::string error) {
    c.stop_emulating();
    (void)c.flush();
    return std::unexpected(std::move(error));
}

// Sends what is still queued together with the stop request. Success means the socket took the
// bytes, not that the compositor acted on them.
EisResult finish(Conversation& c) {
    c.stop_emulating();
    if (auto f = c.flush(); !f) return std::unexpected("EIS flush: " + f.error());
    return {};
}

EisResult taps_on(Conversation& c, bool bind_text, EisClock::time_point deadline,
                  const std::function<void(Conversation&)>& events) {
    if (auto b = begin(c, bind_text, false, deadline); !b) return std::unexpected(b.error());
    // With bind_text the device may offer text only. This is checked before start_emulating, so a
    // plain return is enough and no stop is owed.
    if (c.device().keyboard == 0) return std::unexpected("EIS keyboard interface missing");
    c.start_emulating();
    events(c);
    return finish(c);
}

// Press and release go into separate frames, so two keys make four frames.
void tap_keys(Conversation& c, const std::vector<std::uint32_t>& keys) {
    for (auto k : keys) {
        c.key(k, true);
        c.frame(0);
        c.key(k, false);
        c.frame(1);
    }
}

// Ctrl is pressed before the key and released after it, so the key is never down without Ctrl. The
// presses share one frame and the releases the next.
void ctrl_chord(Conversation& c, std::uint32_t key) {
    c.key(kKeyLeftCtrl, true);
    c.key(key, true);
    c.frame(0);
    c.key(key, false);
    c.key(kKeyLeftCtrl, false);
    c.frame(1);
}

// Prefers the text interface, which needs no clipboard or key codes, and falls back to pasting
// with Ctrl+V if the clipboard may be used. Otherwise it fails. After start_emulating, the
// failures found before a flush go through stop_and_fail, so the emulation is closed again.
EisResult send_text_on(Conversation& c, const std::string& text, bool clipboard_allowed,
                       const platform::DesktopSession& desktop, EisClock::time_point deadline) {
    if (auto b = begin(c, true, true, deadline); !b) return std::unexpected(b.error());
    c.start_emulating();
    if (c.device().text != 0) {
        // Each piece gets its own frame. An empty text has no pieces and succeeds with only a
        // start and a stop.
        for (auto piece : split_ei_text(text)) {
            c.text(piece);
            c.frame(0);
        }
        log::info(kLibeiLog, "Linux compositor insert: EIS ei_text.utf8");
        return finish(c);
    }
    if (clipboard_allowed) {
        if (c.device().keyboard == 0) return stop_and_fail(c, "EIS keyboard interface missing");
        // The old content has to be captured before begin_paste_clipboard puts the new text in its
        // place.
        auto snapshot = capture_clipboard_for_paste(desktop);
        auto paste = begin_paste_clipboard(text, desktop);
        if (!paste) return stop_and_fail(c, paste.error().to_string());
        // Flushed on its own rather than left to finish(), because paste_sent may run only after
        // the keys have gone out.
        ctrl_chord(c, kKeyV);
        // Unsent, the keys leave the text on the clipboard, served until
        // another program takes it.
        if (auto f = c.flush(); !f)
            return std::unexpected(EisFailure("EIS flush: " + f.error(), true));
        std::move(*paste).paste_sent(std::move(snapshot));
        // The emulation and the socket stay open for this time after the chord, and the stop
        // request follows it.
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        log::info(kLibeiLog, "Linux compositor insert: EIS Ctrl+V");
        return finish(c);
    }
    // A keyboard alone is not used to type the text, since key codes give different characters on
    // different layouts.
    if (c.device().keyboard != 0) {
        log::warn(kLibeiLog,
                  "Linux libei: no ei_text; typing evdev is layout-fragile for sensitive apps");
        return stop_and_fail(c, "EIS ei_text unavailable for clipboard-forbidden insert");
    }
    return stop_and_fail(c, "EIS has no text or keyboard interface");
}

}  // namespace

// Cuts the text into pieces of at most max_bytes without splitting a character. With a limit of 2,
// "aé" takes three bytes: the first cut would fall inside é, so it moves back to 1 and the pieces
// are "a" and "é". The pieces are views into the text, which must outlive them.
std::vector<std::string_view> split_ei_text(std::string_view text, std::size_t max_bytes) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + max_bytes);
        while (end > start && !text::is_char_boundary(text, end)) --end;
        if (end == start) end = std::min(text.size(), start + max_bytes);  // never stall
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

// Takes over the descriptor, which is closed on return whether or not the send worked.
EisResult eis_send_blocking(int fd, const std::string& text, bool clipboard_allowed,
                            const platform::DesktopSession& desktop,
                            EisClock::time_point deadline) {
    Conversation c(fd);
    return send_text_on(c, text, clipboard_allowed, desktop, deadline);
}

EisResult eis_keys_blocking(int fd, const std::vector<std::uint32_t>& keys,
                            EisClock::time_point deadline) {
    Conversation c(fd);
    // Text is not bound for a single key action, so a device without a keyboard is not accepted.
    return taps_on(c, false, deadline, [&](Conversation& conv) { tap_keys(conv, keys); });
}

// The key is given as an evdev code of the US layout, and key() translates it to the user's.
EisResult eis_ctrl_blocking(int fd, std::uint32_t key, EisClock::time_point deadline) {
    Conversation c(fd);
    return taps_on(c, false, deadline, [&](Conversation& conv) { ctrl_chord(conv, key); });
}

// Keeps Conversation, which is local to this source, out of the class definition.
struct EisLink::Impl {
    explicit Impl(int fd) : conversation(fd) {}
    Conversation conversation;
};

EisLink::EisLink(int fd) : impl_(std::make_unique<Impl>(fd)) {}
// Defaulted here because destroying the unique_ptr needs the complete Impl.
EisLink::~EisLink() = default;

EisResult EisLink::send_text(const std::string& text, bool clipboard_allowed,
                             const platform::DesktopSession& desktop,
                             EisClock::time_point deadline) {
    return send_text_on(impl_->conversation, text, clipboard_allowed, desktop, deadline);
}

// A kept link binds the text capability too: the next send may be a text.
EisResult EisLink::keys(const std::vector<std::uint32_t>& keys, EisClock::time_point deadline) {
    return taps_on(impl_->conversation, true, deadline,
                   [&](Conversation& c) { tap_keys(c, keys); });
}

EisResult EisLink::ctrl(std::uint32_t key, EisClock::time_point deadline) {
    return taps_on(impl_->conversation, true, deadline,
                   [&](Conversation& c) { ctrl_chord(c, key); });
}

// Goes as far as a resumed device and sends no input, so a following send can start without the
// handshake or the device wait.
EisResult EisLink::ready(EisClock::time_point deadline) {
    if (auto b = begin(impl_->conversation, true, true, deadline); !b)
        return std::unexpected(b.error());
    return {};
}

bool EisLink::takes_text() const {
    // resumed() has to come first, because device() throws when no device is chosen.
    return impl_->conversation.resumed() && impl_->conversation.device().text != 0;
}

bool EisLink::broken() const {
    return impl_->conversation.broken();
}

int EisLink::fd() const {
    // The link remains the owner, so the caller must not close this descriptor.
    return impl_->conversation.fd();
}

}  // namespace orvel::injection::libei
