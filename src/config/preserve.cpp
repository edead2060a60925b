/*
 * Carries onboarding and dictation flags, provider keys and a few account fields from one settings
 * source into another. The source may be a loaded record, a parsed JSON tree, JSON text read as a
 * stream of parser events, or text that does not parse at all. Key pairs from all of them pass
 * through one helper that fills gaps and never overwrites, so the order of merges decides which
 * value wins. Flags are replaced outright by the preserve functions but only raised by the
 * reconcile function.
 */
#include "config/preserve.hpp"

#include <re2/re2.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "log/log.hpp"

namespace orvel::config {
namespace {

constexpr std::string_view kPreserveLog = "orvel_voice::config";

void transfer(json::StringMap& target, const std::string& key, const std::string& value) {
    if (text::is_blank(key) || text::is_blank(value)) return;
    // try_emplace leaves an existing entry alone: with {"a": "1"} in the target, transferring "a"
    // = "2" changes nothing.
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

// Follows the parse and keeps only the members preserve_flags_from_value
// reads; a member given twice counts as its last value, as in a tree.
class FlagSalvage {
public:
    using json = nlohmann::json;

    // Values that are neither boolean nor string still have to be reported, since they cancel an
    // earlier duplicate: "dictation_enabled" given as false and then as null ends up unset, which
    // apply() reads as true.
    bool null() { return scalar(std::nullopt, nullptr); }
    bool boolean(bool v) { return scalar(v, nullptr); }
    bool number_integer(json::number_integer_t) { return scalar(std::nullopt, nullptr); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(std::nullopt, nullptr); }
    bool number_float(json::number_float_t, const json::string_t&) {
        return scalar(std::nullopt, nullptr);
    }
    bool string(json::string_t& v) { return scalar(std::nullopt, &v); }
    bool binary(json::binary_t&) { return scalar(std::nullopt, nullptr); }
    bool start_object(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        // Depth 1 is inside the root and depth 2 inside one of its members. Keys nested deeper are
        // ignored, so an "onboarding_complete" within another object cannot pass for the top-level
        // one.
        if (depth_ == 1) top_key_ = k;
        if (depth_ == 2 && in_keys_) provider_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        // Returning false ends the parse and makes sax_parse report failure, so the caller never
        // reaches apply() with half-collected values.
        return false;
    }

    // Runs only after a complete parse. A root that is not an object gives the defaults,
    // onboarding false and dictation true, the same answer top_level_bool leads to for a tree.
    void apply(AppConfig& target) const {
        target.onboarding_complete = root_object_ && onboarding_.value_or(false);
        target.dictation_enabled = !root_object_ || dictation_.value_or(true);
        for (const auto& [key, value] : keys_) transfer(target.provider_keys, key, value);
    }

private:
    // A member's value that is not a nest.
    bool scalar(std::optional<bool> flag, const std::string* text) {
        if (depth_ == 1) top_value(flag);
        if (depth_ == 2 && in_keys_) {
            if (text)
                keys_[provider_] = *text;
            else
                keys_.erase(provider_);
        }
        return true;
    }
    void top_value(std::optional<bool> flag) {
        if (top_key_ == "onboarding_complete") onboarding_ = flag;
        if (top_key_ == "dictation_enabled") dictation_ = flag;
        // A repeated "provider_keys" replaces the whole earlier object instead of merging with it,
        // so {"a": "1"} followed by {"b": "2"} keeps only "b". An open() at depth 1 comes through
        // here too, before the new object's members arrive.
        if (top_key_ == "provider_keys") keys_.clear();
    }
    // The tests use the depth of the container being entered from, so the increment has to come
    // last.
    bool open(bool object) {
        if (depth_ == 0) root_object_ = object;
        if (depth_ == 1) {
            top_value(std::nullopt);
            in_keys_ = object && top_key_ == "provider_keys";
        } else if (depth_ == 2 && in_keys_) {
            // A key whose value is an object or array holds no usable text; whatever an earlier
            // duplicate stored is dropped, and the nested content is skipped because it lies at
            // depth 3 or more.
            keys_.erase(provider_);
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        // Back at depth 1 the member has ended. Closing something nested inside "provider_keys"
        // returns to depth 2 and leaves the mark set, so the keys after it are still collected.
        if (depth_ == 1) in_keys_ = false;
        return true;
    }

    std::size_t depth_ = 0;
    bool root_object_ = false;
    bool in_keys_ = false;
    std::string top_key_;
    std::string provider_;
    // Empty means absent or last seen with a value that is not a boolean; apply() turns that into
    // the default.
    std::optional<bool> onboarding_;
    std::optional<bool> dictation_;
    std::map<std::string, std::string> keys_;
};

}  // namespace

void preserve_critical_user_flags(AppConfig& target, const AppConfig& source) {
    // Both flags are copied as they are, so a false in the source also replaces a true in the
    // target. The optional texts below differ: an absent one leaves the target's own value in
    // place.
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

bool preserve_flags_from_text(AppConfig& target, std::string_view document) {
    FlagSalvage salvage;
    // The salvage object gathers everything on its own and touches the target only in apply(),
    // which keeps the target unchanged when the text turns out to be invalid near its end.
    if (!nlohmann::json::sax_parse(document, &salvage)) return false;
    salvage.apply(target);
    return true;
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
    // Order sets the precedence: an entry already in provider_keys wins, then the speech settings,
    // then the command settings. If both nested maps hold "x", the speech value is kept.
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
    // With exceptions turned off, a failed parse gives a discarded value, which the next test
    // looks for.
    nlohmann::json doc = nlohmann::json::parse(raw_text, nullptr, false);
    if (doc.is_discarded()) {
        // Text that does not parse can raise only the onboarding flag; dictation_enabled stays as
        // the target has it.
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
    // A missing or non-boolean member counts as true here, so only an explicit false on disk
    // leaves a false in the target standing. Neither flag is ever lowered.
    if (disk_dictation && !target.dictation_enabled) target.dictation_enabled = true;
}

}  // namespace orvel::config
