#include "llm/selection.hpp"

#include <cstdlib>

#include "common/text.hpp"
#include "llm/context.hpp"
#include "log/log.hpp"
#include "platform/desktop_session.hpp"
#include "platform/wayland_connection.hpp"
#include "runtime/process.hpp"

namespace orvel::llm::context {

namespace {

constexpr std::string_view kLog = "orvel_voice::context::linux";

std::string utf8_lossy(std::string_view bytes) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) text::append_utf8(out, text::decode_next(bytes, i));
    return out;
}

}  // namespace

std::optional<std::string> read_selection_with(std::string_view program,
                                               const std::vector<std::string>& args) {
    runtime::ProcessSpec spec;
    spec.argv.emplace_back(program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdout_mode = runtime::Output::Capture;
    spec.stderr_mode = runtime::Output::Null;
    spec.timeout = kSelectionToolTimeout;
    spec.max_output_bytes = kSelectionToolMaxBytes;
    auto ran = runtime::run_process(spec);
    if (!ran) return std::nullopt;
    if (ran->timed_out) {
        log::debug(kLog, "{} did not answer within {} ms; stopped it", program,
                   kSelectionToolTimeout.count());
        return std::nullopt;
    }
    if (!ran->status.success()) return std::nullopt;
    const std::string decoded = utf8_lossy(ran->stdout_text);
    const std::string_view trimmed = text::trim(decoded);
    if (trimmed.empty()) return std::nullopt;
    return truncate_str(trimmed, kSelectionMaxChars);
}

std::optional<std::string> read_linux_primary_selection(const platform::DesktopSession& session) {
    // Without a data-control protocol wl-paste reads through a window of its
    // own that takes the keyboard focus for a moment: the window in front
    // loses it, and a hotkey held over an X11 window is let go by Xwayland.
    // Xwayland's own primary selection then serves.
    if (session.wayland_display && platform::wayland_offers_any({"zwlr_data_control_manager_v1",
                                                                 "ext_data_control_manager_v1"})) {
        if (auto s = read_selection_with("wl-paste", {"--primary", "--no-newline"})) return s;
    }
    if (auto s = read_selection_with("xclip", {"-o", "-selection", "primary"})) return s;
    return read_selection_with("xsel", {"--primary", "--output"});
}

std::optional<std::string> capture_selected_text_impl(const platform::DesktopSession& session) {
    return read_linux_primary_selection(session);
}

}  // namespace orvel::llm::context
