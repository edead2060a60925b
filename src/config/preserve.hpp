#pragma once
// Carrying what must survive a damaged, newer or replaced settings file: the
// onboarding and dictation flags and the user's provider keys. None of these
// fails. A key pair moves only when both texts are not blank, and never over
// an entry the target already has; flags only ever turn from false to true
// when reconciled from disk.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "config/app_config.hpp"

namespace orvel::config {

// Flags, optional account texts, provider keys and decision features of a
// record read from a newer file, into the defaults the program runs on.
void preserve_critical_user_flags(AppConfig& target, const AppConfig& source);

// What a damaged file's JSON still says: the top-level "onboarding_complete"
// (false unless a boolean) and "dictation_enabled" (true unless a boolean),
// and the provider keys as preserve_provider_keys_from_value takes them.
void preserve_flags_from_value(AppConfig& target, const nlohmann::json& document);

// The same, read from the document's text without building its tree (a
// file of millions of tiny objects would take gigabytes as one). False, and
// nothing changed, when the text is not valid JSON.
bool preserve_flags_from_text(AppConfig& target, std::string_view document);

// String members of the document's top-level "provider_keys" object.
void preserve_provider_keys_from_value(AppConfig& target, const nlohmann::json& document);

// Every key of `source.provider_keys` that `target` lacks.
void merge_provider_keys_from_existing(AppConfig& target, const AppConfig& source);

// The speech settings' and then the command settings' key maps into
// `provider_keys`; the nested maps are left as they are.
void merge_provider_keys_from_nested_maps(AppConfig& config);

// Raises `onboarding_complete` and `dictation_enabled` to what the file says
// when the loaded record lost them on the way.
void reconcile_critical_flags_from_disk(AppConfig& target, std::string_view raw_text);

// Whether the text anywhere holds "onboarding_complete" : true, without
// parsing it (so it works on JSON no reader accepts).
bool extract_onboarding_from_str(std::string_view raw_text);

}  // namespace orvel::config
