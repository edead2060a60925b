#include "config/privacy.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace orvel::config {
namespace {

constexpr std::string_view kPrivacyLog = "orvel_voice::config::privacy";

// Patterns come from the user's settings; a broken one would otherwise warn
// each time its list is compiled again.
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

// The patterns and their expressions (none where one does not compile).
struct CompiledPatterns {
    std::vector<SensitiveAppPattern> source;
    std::vector<std::unique_ptr<const RE2>> regexes;
};

// The idle loop asks twice a second, the stop road once a take, nearly
// always with the same list: it is compiled once until it changes.
std::shared_ptr<const CompiledPatterns> compiled_patterns(
    std::span<const SensitiveAppPattern> patterns) {
    static std::mutex mutex;
    static std::shared_ptr<const CompiledPatterns> last;
    std::lock_guard lock(mutex);
    if (last && std::ranges::equal(last->source, patterns)) return last;
    auto made = std::make_shared<CompiledPatterns>();
    made->source.assign(patterns.begin(), patterns.end());
    RE2::Options options;
    options.set_log_errors(false);
    for (const auto& p : patterns) {
        // Browser addresses are matched elsewhere: never compiled here.
        if (p.pattern_type == PatternType::BrowserUrl) {
            made->regexes.emplace_back();
            continue;
        }
        auto re = std::make_unique<const RE2>(p.pattern, options);
        if (!re->ok()) {
            warn_once(p.pattern, re->error());
            re.reset();
        }
        made->regexes.push_back(std::move(re));
    }
    last = made;
    return last;
}

}  // namespace

bool foreground_matches_sensitive_patterns(std::span<const SensitiveAppPattern> patterns,
                                           std::string_view process_name,
                                           std::string_view window_title) {
    const auto compiled = compiled_patterns(patterns);
    for (std::size_t i = 0; i < compiled->source.size(); ++i) {
        const auto& p = compiled->source[i];
        const RE2* re = compiled->regexes[i].get();
        if (!re) continue;
        std::string_view subject;
        switch (p.pattern_type) {
            case PatternType::ProcessName:
            case PatternType::BundleId: subject = process_name; break;
            case PatternType::WindowTitle: subject = window_title; break;
            case PatternType::BrowserUrl: continue;
        }
        if (RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *re)) return true;
    }
    return false;
}

}  // namespace orvel::config
