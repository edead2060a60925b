#pragma once
// Keeping the program's texts on the Linux clipboard while they are needed:
// around a paste sent through another channel (virtual keyboard, emulated
// input) and when a text is left for the user. Every function blocks (at most
// about 2 s); run them on the blocking pool or a thread of their own.
#include <memory>
#include <string>

#include "common/error.hpp"
#include "injection/clipboard.hpp"
#include "injection/text_injector.hpp"
#include "injection/x11_paste_clipboard.hpp"

namespace orvel::injection {

// A paste in progress: the text, and the X11 owner serving it when it runs.
class PasteClipboard {
public:
    PasteClipboard(std::string text, std::shared_ptr<PasteServe> serve,
                   platform::DesktopSession desktop)
        : text_(std::move(text)), serve_(std::move(serve)), desktop_(std::move(desktop)) {}
    // After the paste keys: gives `previous` back when the paste is over.
    void paste_sent(ClipboardSnapshot previous) &&;
    const std::string& text() const { return text_; }
    bool served_by_x11_owner() const { return serve_ != nullptr; }

private:
    std::string text_;
    std::shared_ptr<PasteServe> serve_;
    platform::DesktopSession desktop_;  // whose clipboard the restore reads
};

ClipboardSnapshot capture_clipboard_for_paste(const platform::DesktopSession& desktop);
Result<PasteClipboard> begin_paste_clipboard(std::string text,
                                             const platform::DesktopSession& desktop);
// Success means the text is on the clipboard now and stays there, served by a
// background thread until another program takes the clipboard.
Result<void> copy_text_to_clipboard_linux_wait(std::string text,
                                               const platform::DesktopSession& desktop);
Result<void> serve_image_linux_wait(ClipboardImage image, const platform::DesktopSession& desktop);

}  // namespace orvel::injection
