#pragma once
// The model catalog: the built-in document of speech and chat providers and
// their models, parsed once on first use and then shared read-only by every
// thread. Other areas ask it through the queries of catalog/queries.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvel::catalog {

enum class Capability { Stt, Llm };                    // "STT", "LLM"
enum class AuthStyle { Bearer, XApiKey, QueryParam };  // "BEARER", "X_API_KEY", "QUERY_PARAM"
enum class SupportLevel { FirstClass, Experimental, Retired, EscapeHatch };

// How a speech model's recording is sent, or a chat model's request shape.
enum class StrategyKind {
    whisper_pack,
    single_shot,
    single_shot_local,
    openai_chat,
    anthropic_messages,
    gemini_generate,
};

// The document's spelling: "whisper_pack", "single_shot", ...
std::string_view strategy_name(StrategyKind kind);
std::string_view capability_name(Capability c);
std::string_view auth_style_name(AuthStyle a);
std::string_view support_level_name(SupportLevel s);

struct SupportModel {
    std::string id;
    std::string name;
    Capability capability = Capability::Stt;
    SupportLevel support = SupportLevel::FirstClass;
    std::optional<StrategyKind> strategy;
    bool is_default = false;
    bool tested = true;
    std::uint8_t speed_rating = 0;
    std::uint8_t quality_rating = 0;
    std::string cost_hint;
    std::string description;
    std::uint64_t size_mb = 0;
    std::optional<std::string> retire_to;
    std::optional<float> temperature;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> language_field;
    std::optional<std::string> response_format;
    std::optional<float> max_window_sec;
    std::optional<bool> pack_adjacent;
    std::optional<float> overlap_sec;
    std::optional<bool> keywords_from_dictionary;
    std::optional<bool> use_prompt_chain;
    std::optional<std::uint32_t> prompt_max_tokens;
    std::optional<std::uint64_t> max_file_bytes;
    std::optional<float> max_duration_sec;
};

struct SupportProvider {
    std::string id;
    std::string name;
    std::string icon;
    std::vector<Capability> capabilities;
    std::optional<AuthStyle> auth_style;
    std::string get_api_key_url;
    std::optional<std::string> chat_base;
    std::optional<StrategyKind> stt_fallback_strategy;
    std::optional<StrategyKind> llm_fallback_strategy;
    std::vector<std::string> omit_temperature_id_substrings;
    std::vector<SupportModel> models;
};

struct SupportFile {
    std::uint32_t schema_version = 0;
    std::optional<std::string> updated;
    std::vector<SupportProvider> providers;
};

// The built-in document's text.
std::string_view embedded_model_support_json();

// Reads and checks a catalog document (format version, the maker's own
// provider is not listed, no one- or two-model retirement cycles).
Result<SupportFile> parse_support_file(std::string_view text);

// The parsed built-in document, parsed on the first call; it lives until the
// process ends. A document that fails its checks is a build fault: the
// process stops with the check's message.
const SupportFile& support_file();

}  // namespace orvel::catalog
