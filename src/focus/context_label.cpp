#include "focus/context_label.hpp"

#include "common/text.hpp"

namespace orvel::focus {

std::string format_context_app_label(std::optional<std::string_view> app_name,
                                     std::optional<std::string_view> window_title) {
    std::optional<std::string_view> name;
    if (app_name) {
        std::string_view n = *app_name;
        while (n.ends_with(".exe")) n.remove_suffix(4);
        while (n.ends_with(".EXE")) n.remove_suffix(4);
        if (!text::is_blank(n)) name = n;
    }
    std::optional<std::string_view> title;
    if (window_title) {
        const auto t = text::trim(*window_title);
        if (!t.empty()) title = t;
    }
    if (name && title) return std::string(*name) + " \u2014 " + std::string(*title);
    if (title) return std::string(*title);
    if (name) return std::string(*name);
    return "Active app";
}

}  // namespace orvel::focus
