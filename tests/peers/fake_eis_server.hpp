#pragma once
// A stand-in EIS server (the compositor side of the ei protocol) on one end of
// a socket pair: it runs the handshake, offers one seat with pointer,
// keyboard and text capabilities, adds the devices the options ask for once
// the client bound the seat, and records every request the client sends.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvel::test {

struct FakeEisOptions {
    bool silent = false;                 // never says a word
    bool keyboard = true;                // the device offers ei_keyboard
    bool text = true;                    // the device offers ei_text
    bool resume = true;                  // the device is resumed
    bool unusable_device_first = false;  // a pointer-only device is resumed first
    bool disconnect_before_device = false;
    // Hangs up as soon as the device is resumed: the client's next write fails.
    bool hang_up_after_device = false;
    std::string keymap_layout{};  // an xkb layout ("fr") sent as the keymap; empty: none
};

struct EisRequest {
    std::string
        what;  // "start_emulating", "stop_emulating", "frame", "key", "text", "bind", "pong"
    std::vector<std::uint64_t> args;
    std::string text;
};

class FakeEisServer {
public:
    explicit FakeEisServer(FakeEisOptions options = {});
    ~FakeEisServer();
    FakeEisServer(const FakeEisServer&) = delete;
    FakeEisServer& operator=(const FakeEisServer&) = delete;

    // The client's end; the caller owns it from then on.
    int take_client_fd();

    std::vector<EisRequest> requests() const;
    std::vector<std::string> texts() const;  // the ei_text pieces, in order
    // Waits until the client closed its end.
    bool wait_closed(std::chrono::milliseconds timeout) const;
    std::string client_name() const;
    std::uint32_t client_context_type() const;

    // The resumed device's serial.
    static constexpr std::uint32_t kResumeSerial = 42;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::test
