#include "config/preserve.hpp"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "log/log.hpp"

namespace orvel::config {
namespace {

constexpr std::string_view kPreserveLog = "orvel_voice::config";

void transfer(json::StringMap& target, const std::string& key, const std::string& value) {
    if (text::is_blank(key) || text::is_blank(value)) return;
    target.try_emplace(key, value);
}

void transfer_all(json::StringMap& target, const json::StringMap& source) {
    for (const auto& [key, value] : source) transfer(target, key, value);
}

// Top-level member `key` when it is a JSON boolean.
std::optional<bool> top_level_bool(const nlohmann::json& doc, const char* key) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

void preserve_critical_user_flags(AppConfig& target, const AppConfig& source) {
    target.onboarding_complete = source.onboarding_complete;
    target.dictation_enabled = source.dictation_enabled;
    if (source.user_email) target.user_email = source.user_email;
    if (source.onboarding_os_name) target.onboarding_os_name = source.onboarding_os_name;
    if (source.onboarding_os_version) target.onboarding_os_version = source.onboarding_os_version;
    transfer_all(target.provider_keys, source.provider_keys);
    target.decision_features = source.decision_features;
}

void preserve_flags_from_value(AppConfig& target, const nlohmann::json& document) {
    target.onboarding_complete = top_level_bool(document, "onboarding_complete").value_or(false);
    target.dictation_enabled = top_level_bool(document, "dictation_enabled").value_or(true);
    preserve_provider_keys_from_value(target, document);
}

void preserve_provider_keys_from_value(AppConfig& target, const nlohmann::json& document) {
    if (!document.is_object()) return;
    auto it = document.find("provider_keys");
    if (it == document.end() || !it->is_object()) return;
    for (const auto& [key, value] : it->items()) {
        if (value.is_string()) transfer(target.provider_keys, key, value.get<std::string>());
    }
}

void merge_provider_keys_from_existing(AppConfig& target, const AppConfig& source) {
    transfer_all(target.provider_keys, source.provider_keys);
}

void merge_provider_keys_from_nested_maps(AppConfig& config) {
    transfer_all(config.provider_keys, config.stt_config.api_keys);
    transfer_all(config.provider_keys, config.command_config.api_keys);
}

bool extract_onboarding_from_str(std::string_view raw_text) {
    // Latin-1 so that damaged text with invalid UTF-8 is still searched.
    static const RE2 pattern(R"("onboarding_complete"\s*:\s*true)", [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        o.set_log_errors(false);
        return o;
    }());
    return RE2::PartialMatch(re2::StringPiece(raw_text.data(), raw_text.size()), pattern);
}

void reconcile_critical_flags_from_disk(AppConfig& target, std::string_view raw_text) {
    nlohmann::json doc = nlohmann::json::parse(raw_text, nullptr, false);
    if (doc.is_discarded()) {
        if (!target.onboarding_complete && extract_onboarding_from_str(raw_text)) {
            log::info(kPreserveLog,
                      "Reconciled onboarding_complete=true from raw disk string (in-memory "
                      "fallback had false).");
            target.onboarding_complete = true;
        }
        return;
    }
    const bool disk_onboarding = top_level_bool(doc, "onboarding_complete").value_or(false);
    const bool disk_dictation = top_level_bool(doc, "dictation_enabled").value_or(true);
    if (disk_onboarding && !target.onboarding_complete) {
        log::info(kPreserveLog,
                  "Reconciled onboarding_complete=true from disk (in-memory fallback had false).");
        target.onboarding_complete = true;
    }
    if (disk_dictation && !target.dictation_enabled) target.dictation_enabled = true;
}

}  // namespace orvel::config
