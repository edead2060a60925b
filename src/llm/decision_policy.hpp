#pragma once
// The rules around the decide service: whether a call may be made and with
// which credentials, and the small local rules that go with its questions.
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "llm/decision_typesafe.hpp"

namespace orvel::llm::decision {

// The cleaned base (trimmed, trailing "/" removed) + "/api/ai/decide"; the
// account service's default base when nothing is left.
std::string decision_endpoint(std::string_view base_url);

// "en" or "en-…" (after trimming, ASCII lower-casing and "_" -> "-").
bool session_language_allows_typesafe(std::string_view language);

// None when no call may be made: another language, a sensitive foreground,
// a base that is blank (or only slashes) or not https (plain http only to
// this machine), or neither the account credential nor a device token.
std::optional<DecideTarget> endpoint_and_auth_if_allowed(const config::AppConfig& settings,
                                                         bool sensitive, std::string_view language);

enum class LocalCleanTake { Clean, NotClean, Undecided };
// A cheap look for filler and self-corrections before the service is asked.
LocalCleanTake local_clean_take(std::string_view transcript);

// "code" -> "coding", "chat" -> "message", "email", "notes"; only a mode
// that exists and was not removed.
std::optional<std::string> app_class_mode_id(const config::AppConfig& settings,
                                             std::string_view app_class);

// Short command ids and aliases ("note", "command:search") to built-in
// voice-command ids; any other id as it is; none for "none", "dictate",
// "keep_current" and the empty id.
std::optional<std::string> canonical_command_id(std::string_view id);

}  // namespace orvel::llm::decision
