// The overlay's clipboard preview: a handle of its own per call, released
// before returning.
#include "common/text.hpp"
#include "injection/clipboard.hpp"
#include "llm/context.hpp"

namespace orvel::llm::context {

std::optional<std::string> clipboard_text_truncated_for_overlay(
    std::size_t max_chars, const platform::DesktopSession& session) {
    std::optional<std::string> out;
    {
        auto clipboard = injection::open_clipboard(session);
        if (!clipboard) return std::nullopt;
        auto got = (*clipboard)->get_text();
        if (!got) return std::nullopt;
        const auto trimmed = text::trim(*got);
        if (trimmed.empty()) return std::nullopt;
        out = truncate_str(trimmed, max_chars);
    }
    return out;
}

}  // namespace orvel::llm::context
