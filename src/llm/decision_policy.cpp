/*
 * Holds the local rules around the decide service: whether a call may go out, where to and with
 * which credentials, and how short names turn into the program's own ids.
 * endpoint_and_auth_if_allowed is the gate, and the DecideTarget it builds is what the transport
 * later posts to. local_clean_take judges a transcript from its words alone, with no network.
 * Nothing here keeps state between calls.
 */
#include "llm/decision_policy.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "config/settings_helpers.hpp"
#include "llm/llm_http.hpp"

namespace orvel::llm::decision {

std::string decision_endpoint(std::string_view base_url) {
    std::string base = clean_base_url(base_url);
    if (base.empty()) base = clean_base_url(config::default_recipe_library_url());
    return base + "/api/ai/decide";
}

bool session_language_allows_typesafe(std::string_view language) {
    std::string lang = text::to_ascii_lower(text::trim(language));
    std::replace(lang.begin(), lang.end(), '_', '-');
    // The bare code and region forms both pass: "en_US" has become "en-us" by now and is let
    // through, while "eng" and "de" are turned away.
    return lang == "en" || (lang.size() > 2 && lang.starts_with("en-"));
}

std::optional<DecideTarget> endpoint_and_auth_if_allowed(const config::AppConfig& settings,
                                                         bool sensitive,
                                                         std::string_view language) {
    if (!session_language_allows_typesafe(language)) return std::nullopt;
    if (sensitive) return std::nullopt;
    // A base of only slashes is as blank as an empty one: it must not fall
    // through to the default address.
    const std::string base = clean_base_url(settings.recipe_library_url);
    if (base.empty()) return std::nullopt;
    // The bearer is readable on the way over plain http to another machine.
    if (!config::account_service_base(base)) return std::nullopt;
    const std::string account(text::trim(settings.account_token.value_or("")));
    const std::string device(text::trim(settings.device_token.value_or("")));
    // The account credential wins over the device token. When only a device token exists it serves
    // as the bearer and still goes into device_token, so it is copied here and not moved.
    std::string bearer = !account.empty() ? account : device;
    if (bearer.empty()) return std::nullopt;
    return DecideTarget{decision_endpoint(base), std::move(bearer), device};
}

LocalCleanTake local_clean_take(std::string_view transcript) {
    const std::string lower = text::to_ascii_lower(transcript);
    // Corrections are matched as substrings and come before the punctuation test, so "scratch
    // that, send it." is NotClean in spite of its full stop.
    for (std::string_view phrase : {"you know", "i mean", "scratch that", "no wait"}) {
        if (lower.find(phrase) != std::string::npos) return LocalCleanTake::NotClean;
    }
    static constexpr std::array<std::string_view, 7> kFillers = {"um",  "uh",  "er", "ah",
                                                                 "umm", "uhh", "erm"};
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z'); };
    for (std::size_t i = 0; i < lower.size();) {
        if (!is_letter(lower[i])) {
            ++i;
            continue;
        }
        // Fillers count only as whole runs of ASCII letters: "um, yes" matches, "umbrella" does
        // not.
        std::size_t end = i;
        while (end < lower.size() && is_letter(lower[end])) ++end;
        const std::string_view word(lower.data() + i, end - i);
        if (std::find(kFillers.begin(), kFillers.end(), word) != kFillers.end()) {
            return LocalCleanTake::NotClean;
        }
        i = end;
    }
    // End punctuation in a take free of fillers is read as finished text. Without a mark there is
    // no verdict and the caller has to find out another way.
    for (std::string_view mark : {".", "!", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F"}) {
        if (transcript.find(mark) != std::string_view::npos) return LocalCleanTake::Clean;
    }
    return LocalCleanTake::Undecided;
}

std::optional<std::string> app_class_mode_id(const config::AppConfig& settings,
                                             std::string_view app_class) {
    std::string id;
    if (app_class == "code") {
        id = "coding";
    } else if (app_class == "chat") {
        id = "message";
    } else if (app_class == "email") {
        id = "email";
    } else if (app_class == "notes") {
        id = "notes";
    } else {
        return std::nullopt;
    }
    // Must stand before the search, so that a removed built-in yields none even while its entry is
    // still among the modes.
    const auto& removed = settings.removed_builtin_ids;
    if (std::find(removed.begin(), removed.end(), id) != removed.end()) return std::nullopt;
    for (const auto& mode : settings.modes) {
        if (mode.id == id) return mode.id;
    }
    return std::nullopt;
}

std::optional<std::string> canonical_command_id(std::string_view id) {
    std::string_view key = text::trim(id);
    // The prefix goes before the tests below, so "command:none" and a bare "command:" also give
    // none, and "command:search" reaches the alias table as "search".
    if (key.size() >= 8 && key.starts_with("command:")) key.remove_prefix(8);
    if (key.empty() || key == "none" || key == "dictate" || key == "keep_current") {
        return std::nullopt;
    }
    static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
        {"note", "builtin-save-note"},
        {"search", "builtin-web-search"},
        {"open_url", "builtin-open-url"},
        {"clipboard", "builtin-copy-clipboard"},
        {"summarize", "builtin-summarize"},
        {"ask_orvel", "builtin-ask-orvel"},
        {"edit_selection", "builtin-edit-selection"},
        {"translate_selection", "builtin-translate-selection"},
    };
    for (const auto& [alias, builtin] : kAliases) {
        if (key == alias) return std::string(builtin);
    }
    return std::string(key);
}

}  // namespace orvel::llm::decision
