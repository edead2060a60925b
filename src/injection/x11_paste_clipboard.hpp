#pragma once
// The program's own X11 CLIPBOARD owner for one paste: serves the pasted
// text, then, at a moment taken from the paste target's own reads, the
// user's previous text (or hands the clipboard back).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/error.hpp"

namespace orvel::injection {

inline constexpr const char* kPasteClipboardLog = "orvel_voice::paste_clipboard_x11";
inline constexpr std::size_t kPasteTextLimit = 262144;

// What to do once the paste is over.
struct Restore {
    struct Nothing {};
    struct Text {
        std::string text;
    };
    struct HandBack {
        std::function<void()> action;
    };
    std::variant<Nothing, Text, HandBack> what = Nothing{};
};

class PasteServe {
public:
    struct Shared {
        std::mutex mutex;
        std::optional<Restore> restore;
        std::optional<std::chrono::steady_clock::time_point> paste_instant;
    };

    explicit PasteServe(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Records now as the paste instant and the restore to apply.
    void paste_sent(Restore restore) const;

private:
    std::shared_ptr<Shared> shared_;
};

Result<std::shared_ptr<PasteServe>> serve_paste_text(std::string text);

}  // namespace orvel::injection
