// The auto-activation rules are evaluated on every tick (450 ms) against the
// application in front; with the patterns compiled once per rule set a tick
// costs a few regex searches, not a compilation per rule.
#include <benchmark/benchmark.h>

#include "voice/auto_activate_rules.hpp"

namespace {

using namespace orvel;

config::AppConfig settings_with_rules(int modes, int rules_per_mode) {
    config::AppConfig s;
    for (int m = 0; m < modes; ++m) {
        config::DictationMode mode;
        mode.id = "mode-" + std::to_string(m);
        for (int r = 0; r < rules_per_mode; ++r)
            mode.auto_activate_rules.push_back(
                {"^(app" + std::to_string(m) + "_" + std::to_string(r) + "|tool[0-9]+)$",
                 config::PatternType::ProcessName, config::AutoActivateOs::Any});
        s.modes.push_back(mode);
    }
    return s;
}

// Ten modes of three rules each, none matching: the common tick.
void BM_MatchNoRuleMatches(benchmark::State& state) {
    auto s = settings_with_rules(10, 3);
    const voice::BrowserUrlSource no_address = [] { return std::optional<std::string>(); };
    for (auto _ : state)
        benchmark::DoNotOptimize(
            voice::match_auto_activate_rules(s, "Gnome-Text-Editor", "notes.txt", no_address));
}
BENCHMARK(BM_MatchNoRuleMatches);

// The same check compiling each pattern afresh, as a single-rule call does.
void BM_CompileEveryRule(benchmark::State& state) {
    auto s = settings_with_rules(10, 3);
    for (auto _ : state)
        for (const auto& mode : s.modes)
            for (const auto& rule : mode.auto_activate_rules)
                benchmark::DoNotOptimize(voice::auto_activate_rule_matches(
                    rule, "Gnome-Text-Editor", "notes.txt", std::nullopt));
}
BENCHMARK(BM_CompileEveryRule);

}  // namespace
