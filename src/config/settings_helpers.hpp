#pragma once
// Small decisions on settings values that several callers share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/json_reader.hpp"

namespace orvel::config {

struct AppConfig;

// One of "en", "fr", "ar", "es" for a text that spells it (white space
// around and ASCII letter case ignored); none for anything else.
std::optional<std::string> parse_ui_locale(std::string_view text);

// Unset stays unset, cleared stays cleared, a text becomes its supported
// code or, when it names none, unset.
std::optional<std::optional<std::string>> canonicalize_ui_locale(
    const std::optional<std::optional<std::string>>& stored);

// ["en"]: the recognition languages when the settings name none.
std::vector<std::string> default_languages();

// Base address of the maker's web and account service.
std::string default_recipe_library_url();

// Where the account credential may go: the base address with trailing '/'
// removed, when it is https, or plain http to a loopback host; none for any
// other address (the bearer would cross the network in the clear) and for
// one with user information before its host.
std::optional<std::string> account_service_base(std::string_view recipe_library_url);

// Whether the user agreed to the terms: the first-run setup's agreements
// ticked, or that setup finished (or skipped) earlier. Until then nothing
// goes to the maker's services or the release server on the program's own
// initiative: no usage event, log upload, update check or account call.
bool outside_calls_allowed(const AppConfig& config);

// Whether the login autostart entry should exist: the setting, once the
// first-run setup is over, so a start that never got through it does not
// come back at every login.
bool autostart_wanted(const AppConfig& config);

// True when some key of the map is not blank.
bool provider_keys_worth_pushing(const json::StringMap& provider_keys);

// At sign-out before the first-run setup was finished, forgets the provider
// keys and the sync choices made during it; with onboarding complete the
// record is left alone. The caller saves and announces.
void unwind_onboarding_sync_on_sign_out(AppConfig& config);

// Keys that older files keep where no writer puts them any more (the speech
// section's key map and single key, the command section's, the custom
// endpoint's) are copied into `provider_keys`, so that the next save keeps
// them. Blank provider ids and keys are skipped and an existing entry is
// never replaced; the legacy values themselves stay for the migrations.
void fold_legacy_provider_keys(AppConfig& config);

}  // namespace orvel::config
