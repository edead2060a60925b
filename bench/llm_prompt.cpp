// A long dictation (2,000 words) through the offline half of the polish:
// the context section and both prompt messages, the answer checks and the
// fidelity scores on a polished answer of the same length, and the local
// formatting pass with a few snippets and rules.
#include <benchmark/benchmark.h>

#include <string>

#include "llm/answer_checks.hpp"
#include "llm/context.hpp"
#include "llm/formatting.hpp"
#include "llm/prompt.hpp"

namespace {

using namespace orvel;

// The table has 32 entries, with "the" in it twice. The step of 7 in transcript() shares no factor
// with 32; a table length divisible by 7 would leave words unused.
const char* const kVocabulary[] = {
    "deploy",   "the",       "server",   "tonight", "because", "customers", "reported",
    "timeouts", "during",    "checkout", "and",     "we",      "should",    "roll",
    "back",     "migration", "unless",   "metrics", "recover", "quickly",   "parseJSONResponse",
    "handler",  "needs",     "retries",  "with",    "backoff", "so",        "please",
    "review",   "the",       "patch",    "today"};

std::string transcript(std::size_t words) {
    std::string out;
    const std::size_t n = std::size(kVocabulary);
    for (std::size_t i = 0; i < words; ++i) {
        if (i) out += (i % 17 == 0) ? ". " : " ";
        // Each round of 32 words visits every entry once, and i / n shifts the next round by one
        // so that rounds differ. Word 0 is entry 0, word 1 is entry 7, and word 32 is (224 + 1) %
        // 32 = entry 1.
        out += kVocabulary[(i * 7 + i / n) % n];
    }
    out += '.';
    return out;
}

// The same speech as a model would return it: capitals, commas, paragraphs.
std::string polished(const std::string& spoken) {
    std::string out = spoken;
    // The size is read again on each pass because the commas inserted below make the string
    // longer.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '.' && out[i + 1] == ' ' && i % 5 == 0) out[i + 1] = '\n';
        // The insert pushes the space to i + 1, where the next pass meets it again. No second
        // comma follows, since i + 1 is then not a multiple of 11.
        if (out[i] == ' ' && i % 11 == 0) out.insert(i, ",");
    }
    // Needs a non-empty string, which transcript() ensures by always ending in a full stop. The
    // unsigned char cast keeps toupper defined for bytes above 127.
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

llm::CapturedContext context() {
    llm::CapturedContext c;
    c.app_name = "Code \u2014 handler.rs";
    c.clipboard_text = std::string(900, 'c');
    c.system_info = "Date/time: Monday, 2026-12-14 21:05 +01:00";
    return c;
}

void BM_PromptAssembly2000Words(benchmark::State& state) {
    const std::string spoken = transcript(2000);
    config::DictationMode mode;
    mode.improve_enabled = true;
    const auto ctx = context();
    for (auto _ : state) {
        // The section is rebuilt in each pass because the system prompt takes it as input, so its
        // cost belongs to the measured time.
        auto section = llm::context::context_system_section(ctx);
        auto system = llm::prompt::build_dictation_system_prompt(mode, section);
        auto user = llm::prompt::build_dictation_user_message(spoken, std::string("selection"));
        benchmark::DoNotOptimize(system);
        benchmark::DoNotOptimize(user);
    }
    // Counts the transcript's bytes only, not those of the context or the finished prompts. The
    // benchmarks in this group use the same transcript and count, so their rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * spoken.size()));
}
BENCHMARK(BM_PromptAssembly2000Words);

void BM_AnswerChecks2000Words(benchmark::State& state) {
    const std::string spoken = transcript(2000);
    const std::string answer = polished(spoken);
    for (auto _ : state) {
        // The three calls take the same pair of texts and none uses another's result, so the time
        // is their sum.
        auto scores = llm::prompt::polish_fidelity_scores(spoken, std::nullopt, answer);
        auto reason = llm::prompt::polish_reject_reason(spoken, answer);
        auto tail = llm::prompt::strip_repeated_field_tail(std::nullopt, spoken, answer);
        benchmark::DoNotOptimize(scores);
        benchmark::DoNotOptimize(reason);
        benchmark::DoNotOptimize(tail);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * spoken.size()));
}
BENCHMARK(BM_AnswerChecks2000Words);

void BM_LocalFormatting2000Words(benchmark::State& state) {
    const std::string spoken = transcript(2000);
    config::FormattingConfig formatting;
    // The transcript holds no hyphen, no "teh" and none of the snippet phrases below, so the pass
    // mostly measures searching without a match. "json" occurs only in capitals, inside
    // parseJSONResponse.
    formatting.custom_rules = {{"json", "JSON", true, false},
                               {"(\\w+)-(\\w+)", "$2 $1", true, true},
                               {"teh", "the", true, false}};
    const std::vector<config::Snippet> snippets = {
        {"my address", "221B Baker Street"}, {"brb", "be right back"}, {"sig", "$ regards"}};
    for (auto _ : state) {
        auto out = llm::formatting::format_text_granular(spoken, formatting, snippets, 0,
                                                         std::nullopt, false, true);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * spoken.size()));
}
BENCHMARK(BM_LocalFormatting2000Words);

}  // namespace
