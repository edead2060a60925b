#pragma once
// Outside text for the Ask assistant: whether a question needs live web
// facts, a short web search context (an instant-answer service, then an
// encyclopedia search), and the readable text of the page in front. Best
// effort: every failure is "no context".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace orvel::voice {

// The services' roots; tests point them at loopback stand-ins.
struct WebContextUrls {
    std::string instant_answer = "https://api.duckduckgo.com";
    std::string encyclopedia = "https://en.wikipedia.org";
};

// A page body beyond this is not read: its text is cut to 2,500 characters anyway.
inline constexpr std::size_t kPageBodyCap = 2 * 1024 * 1024;

bool instruction_needs_web_grounding(std::string_view command_id, std::string_view instruction,
                                     bool selection_included, bool clipboard_included,
                                     bool page_content_present);

runtime::Task<std::optional<std::string>> fetch_live_web_context(WebContextUrls urls,
                                                                 std::string query);

runtime::Task<std::optional<std::string>> fetch_browser_url_readable_text(std::string url);

// The page text of an HTML (or plain) body: scripts and tags dropped, entities
// decoded, white space folded; none below 40 bytes; cut to 2,500 characters.
std::optional<std::string> readable_text_of(std::string_view body);

}  // namespace orvel::voice
