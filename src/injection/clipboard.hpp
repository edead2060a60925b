#pragma once
// The clipboard service: read and set text and images on the regular
// clipboard, on X11 (our own selection owner) or on Wayland (wlr
// data-control). A set content stays on offer after the handle is gone,
// served by a thread of its own until another program takes the clipboard.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::injection {

struct ClipboardImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
    bool operator==(const ClipboardImage&) const = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual Result<std::string> get_text() = 0;
    virtual Result<ClipboardImage> get_image() = 0;
    // Returns once the content is offered.
    virtual Result<void> set_text(std::string text) = 0;
    virtual Result<void> set_image(ClipboardImage image) = 0;
    // Serves the content on the calling thread and returns only when another
    // program has taken the clipboard over (or the connection ended).
    virtual Result<void> set_text_wait(std::string text) = 0;
    virtual Result<void> set_image_wait(ClipboardImage image) = 0;
};

// Wayland data-control when `session` is Wayland and offers it, else X11.
Result<std::unique_ptr<Clipboard>> open_clipboard(const platform::DesktopSession& session);
Result<std::unique_ptr<Clipboard>> open_x11_clipboard();
Result<std::unique_ptr<Clipboard>> open_wayland_clipboard();

// PNG <-> RGBA.
Result<std::string> encode_png(const ClipboardImage& image);
Result<ClipboardImage> decode_png(const std::string& png);

}  // namespace orvel::injection
