#pragma once
// A global key-event listener over the X11 RECORD extension: every key press
// and release of the session (device events, whichever client gets them),
// reported one at a time, in order, on the thread that runs it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "hotkey/key.hpp"
#include "hotkey/listener.hpp"

namespace orvel::hotkey {

class X11KeyRecorder {
public:
    using Callback = std::function<void(KeyEventType, const Key&)>;

    // Opens two connections to the display (`display`, else $DISPLAY), checks
    // for RECORD, reads the keyboard map and creates the record context.
    static Result<std::unique_ptr<X11KeyRecorder>> open(std::optional<std::string> display = {});
    ~X11KeyRecorder();
    X11KeyRecorder(const X11KeyRecorder&) = delete;
    X11KeyRecorder& operator=(const X11KeyRecorder&) = delete;

    // Records until stop() or until the server goes away (an error then),
    // calling `callback` for every key event. Exceptions from the callback
    // are logged and do not end recording.
    Result<void> run(const Callback& callback);
    // Ends run() soon; callable from any thread, also before run().
    void stop();

    struct State;

private:
    explicit X11KeyRecorder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The key a keysym names (the keyboard map's first level that names a key).
Key key_from_keysyms(std::uint32_t keycode, std::uint32_t level0, std::uint32_t level1);

}  // namespace orvel::hotkey
