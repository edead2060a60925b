#include "config/privacy.hpp"

#include <re2/re2.h>

#include <mutex>
#include <set>
#include <string>

#include "log/log.hpp"

namespace orvel::config {
namespace {

constexpr std::string_view kPrivacyLog = "orvel_voice::config::privacy";

// Patterns come from the user's settings and are compiled on every call; a
// broken one would otherwise warn on every dictation.
void warn_once(const std::string& pattern, const std::string& error) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    {
        std::lock_guard lock(mutex);
        if (!warned.insert(pattern).second) return;
    }
    log::warn(kPrivacyLog, "Sensitive-app pattern \"{}\" does not compile and is ignored: {}",
              pattern, error);
}

}  // namespace

bool foreground_matches_sensitive_patterns(std::span<const SensitiveAppPattern> patterns,
                                           std::string_view process_name,
                                           std::string_view window_title) {
    RE2::Options options;
    options.set_log_errors(false);
    for (const auto& p : patterns) {
        std::string_view subject;
        switch (p.pattern_type) {
            case PatternType::ProcessName:
            case PatternType::BundleId: subject = process_name; break;
            case PatternType::WindowTitle: subject = window_title; break;
            case PatternType::BrowserUrl: continue;
        }
        RE2 re(p.pattern, options);
        if (!re.ok()) {
            warn_once(p.pattern, re.error());
            continue;
        }
        if (RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), re)) return true;
    }
    return false;
}

}  // namespace orvel::config
