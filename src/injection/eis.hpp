#pragma once
// Emulated keyboard input as an ei client ("sender" context): the handshake,
// binding the seats' keyboard and text capabilities, waiting for a resumed
// device, then text (ei_text), a Ctrl+V paste, or key taps. Every read is
// bounded by poll() to a deadline. Key codes are looked up in the device's
// own keymap, so Ctrl+Z means the key that types "z" on the user's layout.
// Blocking. The free functions own and close their socket; an EisLink keeps
// one connection for many sends (a portal session hands out one socket).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_session.hpp"

namespace orvel::injection::libei {

// A failed conversation. `clipboard_offered`: the paste keys could not be
// sent after the text was put on the clipboard, where it stays.
struct EisFailure {
    std::string text;
    bool clipboard_offered = false;

    // Implicit: a text alone makes one.
    EisFailure(std::string t, bool offered = false)
        : text(std::move(t)), clipboard_offered(offered) {}
    EisFailure(const char* t) : text(t) {}
    bool operator==(std::string_view other) const { return text == other; }
    friend std::ostream& operator<<(std::ostream& out, const EisFailure& f) {
        return out << f.text;
    }
};
using EisResult = std::expected<void, EisFailure>;
using EisClock = std::chrono::steady_clock;

// Linux evdev key codes.
inline constexpr std::uint32_t kKeyLeftCtrl = 29;
inline constexpr std::uint32_t kKeyV = 47;
inline constexpr std::uint32_t kKeyZ = 44;
inline constexpr std::uint32_t kKeyEnter = 28;
inline constexpr std::uint32_t kKeyBackspace = 14;

inline constexpr std::size_t kEiTextPieceBytes = 254;
inline constexpr std::chrono::seconds kDeviceWait{2};
inline constexpr std::chrono::seconds kEisSendLimit{3};

// Pieces of at most `max_bytes`, each ending on a character boundary.
std::vector<std::string_view> split_ei_text(std::string_view text,
                                            std::size_t max_bytes = kEiTextPieceBytes);

// `deadline` bounds the handshake; the device wait has its own 2 seconds.
// A paste keeps the clipboard of `desktop`.
EisResult eis_send_blocking(int fd, const std::string& text, bool clipboard_allowed,
                            const platform::DesktopSession& desktop,
                            EisClock::time_point deadline = EisClock::now() + kEisSendLimit);
EisResult eis_keys_blocking(int fd, const std::vector<std::uint32_t>& keys,
                            EisClock::time_point deadline = EisClock::now() + kEisSendLimit);
EisResult eis_ctrl_blocking(int fd, std::uint32_t key,
                            EisClock::time_point deadline = EisClock::now() + kEisSendLimit);

// One EIS connection kept across sends: the handshake and the wait for a
// device run at the first send; later sends first read what the compositor
// said meanwhile (pings, a paused or resumed device) without waiting. Once
// broken (the compositor hung up, a write failed), every send fails and the
// owner opens a new one. Not thread-safe: one send at a time.
class EisLink {
public:
    explicit EisLink(int fd);  // owns fd
    ~EisLink();
    EisLink(const EisLink&) = delete;
    EisLink& operator=(const EisLink&) = delete;

    EisResult send_text(const std::string& text, bool clipboard_allowed,
                        const platform::DesktopSession& desktop, EisClock::time_point deadline);
    EisResult keys(const std::vector<std::uint32_t>& keys, EisClock::time_point deadline);
    EisResult ctrl(std::uint32_t key, EisClock::time_point deadline);
    // The handshake and the wait for a device, ahead of the first send.
    EisResult ready(EisClock::time_point deadline);
    // The resumed device takes text (ei_text); without it a text can only
    // be pasted (Ctrl+V).
    bool takes_text() const;
    bool broken() const;
    int fd() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::injection::libei
