#pragma once
// Spoken capture phrases ("new note ...", "search for ...", "go to ...",
// "copy this ...") and their actions, plus the pieces the configured voice
// commands reuse: web-address validation, search addresses, the browser
// opener, the status preview and making a note; and the spoken "press enter"
// at the end of a dictation.
//
// The pipeline asks is_voice_capture_prefix when the settings hold no voice
// commands, then runs run_voice_capture_pipeline under the dictation's
// cancellation token.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "runtime/runtime.hpp"
#include "voice/command_ports.hpp"

namespace orvel::voice {

enum class SearchTarget { Web, Google, YouTube, Maps, Perplexity };

struct CaptureNote {
    std::string text;
    bool operator==(const CaptureNote&) const = default;
};
struct CaptureSearch {
    std::string query;
    SearchTarget target = SearchTarget::Web;
    bool operator==(const CaptureSearch&) const = default;
};
struct CaptureOpenWebsite {
    std::string text;
    bool operator==(const CaptureOpenWebsite&) const = default;
};
struct CaptureCopy {
    std::string text;
    bool operator==(const CaptureCopy&) const = default;
};
using CaptureAction = std::variant<CaptureNote, CaptureSearch, CaptureOpenWebsite, CaptureCopy>;

// Errors of this area are texts the user sees unchanged.
template <class T>
using TextResult = std::expected<T, std::string>;

std::optional<CaptureAction> parse_capture_action(std::string_view text);
bool is_voice_capture_prefix(std::string_view text);

// (text without a final "press enter"/"press return", whether it was there)
std::pair<std::string, bool> strip_press_enter_suffix(std::string_view text);
bool has_press_enter_suffix(std::string_view text);
bool is_press_enter_enabled(const config::AppConfig& settings);

// A spoken or templated address made a safe http(s) URL, or the user's hint.
TextResult<std::string> parse_http_url(std::string_view text);
TextResult<std::string> search_url(SearchTarget target, std::string_view query,
                                   config::VoiceCaptureSearchEngine engine);
// The base with key=value appended to its query, form-encoded.
TextResult<std::string> encode_query(std::string_view base, std::string_view key,
                                     std::string_view value);
// application/x-www-form-urlencoded form of one name or value (space as "+").
std::string form_encode_component(std::string_view text);
// At most 50 characters: 47 and "..." for longer texts.
std::string preview(std::string_view text);

TextResult<void> open_browser(CommandPorts& ports, const std::string& url);
// Stores a note entry (on the blocking pool); the message "Note created: ..."
// (also shown as the status).
runtime::Task<TextResult<std::string>> create_note_with_tag(CommandPorts& ports, std::string text,
                                                            std::optional<std::string> tag);

runtime::Task<TextResult<void>> run_capture_action(CommandPorts& ports,
                                                   const config::AppConfig& settings,
                                                   CaptureAction action);
runtime::Task<TextResult<void>> run_voice_capture_pipeline(CommandPorts& ports,
                                                           const config::AppConfig& settings,
                                                           std::string transcript);

}  // namespace orvel::voice
