#pragma once
// A top-level X window made by a test that claims another process as its
// owner (_NET_WM_PID), with the title and class hints an application sets.
// Xlib stays inside the .cpp: its macros clash with the program's names.
#include <sys/types.h>

#include <string>

namespace orvel::test {

class OwnedWindow {
public:
    // Opens its own connection to $DISPLAY; throws when there is none.
    OwnedWindow(const std::string& title, pid_t owner, const std::string& res_name,
                const std::string& res_class);
    ~OwnedWindow();
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;

    unsigned long window() const { return window_; }

    // Asks the window manager to activate `target`, as a pager does.
    void request_activation(unsigned long target);

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace orvel::test
