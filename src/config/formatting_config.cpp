/*
 * Resolves per-application overrides of the text-insertion settings and forces numeric settings
 * into their permitted ranges. The lookup works on a copy and takes rule values as they are, so
 * its result is within range only if clamp_formatting has already run on the source record.
 * Clamping changes the record in place, including the optional overrides inside its rules.
 */
#include "config/formatting_config.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace orvel::config {

FormattingConfig FormattingConfig::with_applied_app_rules(
    std::optional<std::string_view> app_name) const {
    FormattingConfig out = *this;
    // A missing name and a blank one both mean that no rule can apply, so the general settings
    // come back as they are.
    if (!app_name || text::is_blank(*app_name)) return out;
    const std::string name = text::to_lower(*app_name);
    for (const AppInjectionRule& rule : app_injection_rules) {
        const std::string needle = text::to_lower(rule.process_name);
        // The empty needle has to be skipped explicitly, because find locates an empty string at
        // position 0 of any name and such a rule would match every application.
        if (needle.empty() || name.find(needle) == std::string::npos) continue;
        // The method is replaced even when the rule holds Auto, whereas the two numbers below keep
        // the general value if the rule leaves them unset. With the default settings,
        // "Notepad.exe" yields Clipboard, a delay of 10 and a threshold of 50.
        out.injection_method = rule.method;
        if (rule.keystroke_delay_ms) out.keystroke_delay_ms = *rule.keystroke_delay_ms;
        if (rule.clipboard_threshold) out.clipboard_threshold = *rule.clipboard_threshold;
        // Rule order is significant: the first match wins and later matches are not merged in.
        break;
    }
    return out;
}

namespace {
constexpr std::uint64_t kMaxKeystrokeDelayMs = 100;
constexpr std::uint64_t kMaxClipboardThreshold = 100000;
constexpr std::uint32_t kMaxRetryAttempts = 20;
constexpr std::uint64_t kMaxRetryDelayMs = 5000;

// Shared by the general threshold and the per-rule overrides so both obey one range: 0 becomes 1,
// 50 stays, 250000 becomes 100000.
std::uint64_t clamp_threshold(std::uint64_t v) {
    return std::clamp<std::uint64_t>(v, 1, kMaxClipboardThreshold);
}
}  // namespace

void clamp_formatting(FormattingConfig& f) {
    // Only an upper bound is needed, since the type is unsigned and a delay of 0 is permitted; 250
    // becomes 100.
    f.keystroke_delay_ms = std::min(f.keystroke_delay_ms, kMaxKeystrokeDelayMs);
    f.clipboard_threshold = clamp_threshold(f.clipboard_threshold);
    f.retry_attempts = std::clamp<std::uint32_t>(f.retry_attempts, 1, kMaxRetryAttempts);
    f.retry_delay_ms = std::min(f.retry_delay_ms, kMaxRetryDelayMs);
    for (AppInjectionRule& rule : f.app_injection_rules) {
        // An unset override stays unset, so the rule goes on inheriting the general value instead
        // of gaining one of its own.
        if (rule.keystroke_delay_ms)
            rule.keystroke_delay_ms = std::min(*rule.keystroke_delay_ms, kMaxKeystrokeDelayMs);
        if (rule.clipboard_threshold)
            rule.clipboard_threshold = clamp_threshold(*rule.clipboard_threshold);
    }
}

}  // namespace orvel::config
