#pragma once
// A Wayland client window with a text-input-v3 field and a keyboard, for the
// input-method and virtual-keyboard tests: it maps an xdg toplevel, enables
// its text input whenever it gets the focus, and records the committed
// strings and the key events it receives. Events are read on its own thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvel::test {

struct KeyEvent {
    std::uint32_t key;  // evdev code
    bool pressed;
};

class WaylandTextClient {
public:
    // Connects to the environment's display; throws when the window cannot be made.
    explicit WaylandTextClient(const std::string& app_id);
    ~WaylandTextClient();
    WaylandTextClient(const WaylandTextClient&) = delete;
    WaylandTextClient& operator=(const WaylandTextClient&) = delete;

    // The strings of commit_string events, in order.
    std::vector<std::string> commits() const;
    std::vector<KeyEvent> keys() const;
    bool has_keyboard_focus() const;
    bool text_input_entered() const;
    void clear();

    struct State;

private:
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace orvel::test
