#pragma once
// The Linux primary selection, read through the desktop's own tools:
// wl-paste (only where the compositor offers data-control), then xclip,
// then xsel. Blocking: run it on the blocking pool, never on an io thread.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_session.hpp"

namespace orvel::llm::context {

// A tool that has not answered by then is killed and the next one is tried;
// a selection owner that never answers must not hold the dictation.
inline constexpr std::chrono::milliseconds kSelectionToolTimeout{1000};
// Bytes of a tool's output that are kept; the rest is read and dropped.
inline constexpr std::size_t kSelectionToolMaxBytes = 64 * 1024;

// One attempt: `program` (found through PATH) with exactly `args`, stdin
// empty; its output decoded as UTF-8 (invalid bytes replaced), trimmed and
// cut to 2000 characters. Nothing when it cannot start, fails, times out or
// prints only white space.
std::optional<std::string> read_selection_with(std::string_view program,
                                               const std::vector<std::string>& args);

// wl-paste first where the compositor offers data-control (elsewhere it
// takes the keyboard focus for a moment), then xclip, then xsel.
std::optional<std::string> read_linux_primary_selection(const platform::DesktopSession& session);

// The platform's selection reader.
std::optional<std::string> capture_selected_text_impl(const platform::DesktopSession& session);

}  // namespace orvel::llm::context
