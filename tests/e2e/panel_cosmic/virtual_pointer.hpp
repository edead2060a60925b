#pragma once
// A pointer device for a headless sway, made through the wlr virtual-pointer
// protocol: moves to absolute output positions and clicks the left button.
#include <memory>

namespace orvel::test {

class VirtualPointer {
public:
    // Throws std::runtime_error when the compositor has no virtual pointers.
    VirtualPointer(int output_width, int output_height);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    void move_to(int x, int y);
    void click();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::test
