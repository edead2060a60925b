/*
 * Brings stored built-in prompts up to the text that build_default_modes yields now, provided they
 * are blank or still equal a known earlier default. Eight passes each own a marker in AppConfig;
 * guarded() skips a pass whose marker is set, and otherwise runs its body and sets the marker. The
 * first four passes name their old texts in place, while v5 to v8 share historical_pass and ask
 * historical_default_prompts for theirs. Modes are matched by id, and a prompt that equals no
 * listed text counts as edited and is kept.
 */
#include "config/prompt_migrations.hpp"

#include <algorithm>
#include <vector>

#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/historical_prompts.hpp"
#include "log/log.hpp"

namespace orvel::config {
namespace {

constexpr std::string_view kPromptMigrationsLog = "orvel_voice::config";

using Texts = std::vector<std::string_view>;

// The result points into `builtins`, so it is valid only while that vector lives and is not
// changed. An id without a built-in gives null, which callers have to test.
const DictationMode* builtin_for(const std::vector<DictationMode>& builtins, std::string_view id) {
    for (const auto& b : builtins)
        if (b.id == id) return &b;
    return nullptr;
}

// Trimmed prompt equal to one of the texts (each trimmed too).
bool equals_one_of(std::string_view prompt, const Texts& texts) {
    const std::string_view p = text::trim(prompt);
    return std::any_of(texts.begin(), texts.end(),
                       [&](std::string_view t) { return p == text::trim(t); });
}

// Replaces the prompt with the built-in's; false when there is no built-in.
bool replace_prompt(DictationMode& mode, const std::vector<DictationMode>& builtins,
                    std::string_view now) {
    const DictationMode* b = builtin_for(builtins, mode.id);
    // Leaving before the assignments keeps `updated_at` untouched when there is nothing to put in
    // place.
    if (!b) return false;
    // Only the prompt and its time stamp are taken over; the mode's other settings stay as the
    // user has them.
    mode.ai_instructions = b->ai_instructions;
    mode.updated_at = std::string(now);
    return true;
}

// Runs `body` with freshly built catalogue modes unless the marker is set,
// and sets it afterwards.
template <class Body>
void guarded(bool& marker, std::string_view now, Body&& body) {
    // The test comes before the catalogue is built, so a finished migration costs one comparison.
    if (marker) return;
    const auto builtins = build_default_modes(now);
    body(builtins);
    // Set after the body, so a body that throws leaves the marker false and the pass runs again
    // next time. A plain `return` inside the body ends only the lambda and still arrives here.
    marker = true;
}

// Migrations 5 to 8: the same pass over the historical lists.
void historical_pass(AppConfig& config, bool& marker, std::string_view now,
                     const char* replaced_line, const char* base_line) {
    guarded(marker, now, [&](const std::vector<DictationMode>& builtins) {
        for (auto& m : config.modes) {
            // An id with no historical texts is skipped even if its prompt is blank.
            const auto history = historical_default_prompts(m.id);
            if (history.empty()) continue;
            // A view into the mode's own string: it must not be read after ai_instructions is
            // cleared or replaced below.
            const std::string_view prompt = text::trim(m.ai_instructions);
            const bool qualifies =
                prompt.empty() || std::any_of(history.begin(), history.end(),
                                              [&](auto h) { return prompt == text::trim(h); });
            if (!qualifies) continue;
            if (m.id == "default") {
                // An empty base prompt stands for the current built-in text.
                if (m.ai_instructions.empty()) continue;
                // A prompt of white space alone also gets here: it trims to empty but is not
                // empty(), and clearing makes it truly empty.
                m.ai_instructions.clear();
                m.updated_at = std::string(now);
                log::info(kPromptMigrationsLog, "{}", base_line);
                continue;
            }
            const DictationMode* b = builtin_for(builtins, m.id);
            // A prompt that already is the current text, apart from outer white space, is left
            // alone, so it gets neither a new time stamp nor a log line.
            if (!b || text::trim(b->ai_instructions) == prompt) continue;
            replace_prompt(m, builtins, now);
            // The format text arrives as a parameter, so fmt cannot check it at compile time; it
            // must hold one "{}" for the mode id.
            log::info(kPromptMigrationsLog, fmt::runtime(replaced_line), m.id);
        }
    });
}

}  // namespace

// Covers three modes with one old text each. Only the stored prompt is trimmed for the comparison;
// the constant is compared as it stands.
void migrate_builtin_prompts(AppConfig& config, std::string_view now) {
    using namespace historical;
    guarded(config.prompts_v2_migrated, now, [&](const std::vector<DictationMode>& builtins) {
        for (auto& m : config.modes) {
            std::string_view first;
            if (m.id == "message")
                first = kMessageV1;
            else if (m.id == "email")
                first = kEmailV1;
            else if (m.id == "notes")
                first = kNotesV1;
            else
                continue;
            const std::string_view prompt = text::trim(m.ai_instructions);
            if (!prompt.empty() && prompt != first) continue;
            if (replace_prompt(m, builtins, now))
                log::info(kPromptMigrationsLog, "Migrated {} mode prompt to v2", m.id);
        }
    });
}

// Has a marker of its own, separate from the numbered ones, and handles just "coding" and
// "document", each with two old texts.
void migrate_coding_document_prompts_transcribe(AppConfig& config, std::string_view now) {
    using namespace historical;
    guarded(config.coding_doc_prompts_transcribe_migrated, now,
            [&](const std::vector<DictationMode>& builtins) {
                for (auto& m : config.modes) {
                    Texts old;
                    if (m.id == "coding")
                        old = {kCodingExpertV1, kCodingRawV1};
                    else if (m.id == "document")
                        old = {kDocumentWriterV1, kDocumentProseV1};
                    else
                        continue;
                    // The blank test is needed beside the list, because equals_one_of only finds
                    // texts that are listed.
                    if (!text::trim(m.ai_instructions).empty() &&
                        !equals_one_of(m.ai_instructions, old))
                        continue;
                    if (replace_prompt(m, builtins, now))
                        log::info(kPromptMigrationsLog,
                                  "Migrated built-in '{}' prompt to transcribe-not-generate "
                                  "revision",
                                  m.id);
                }
            });
}

// The lists repeat the V1 texts of the two passes before. In a full run those are already
// replaced; they count for a record whose earlier markers were set while an old text was still in
// it.
void migrate_builtin_prompts_v3(AppConfig& config, std::string_view now) {
    using namespace historical;
    guarded(config.prompts_v3_migrated, now, [&](const std::vector<DictationMode>& builtins) {
        for (auto& m : config.modes) {
            Texts old;
            if (m.id == "email")
                old = {kEmailV1, kEmailWriterV1};
            else if (m.id == "notes")
                old = {kNotesV1, kNotesAssistantV1};
            else if (m.id == "message")
                old = {kMessageV1, kMessageAssistantV1};
            else if (m.id == "document")
                old = {kDocumentWriterV1, kDocumentProseV1, kDocumentTranscriberV3};
            else if (m.id == "coding")
                old = {kCodingExpertV1, kCodingRawV1, kCodingTranscriberV3};
            else
                continue;
            if (!text::trim(m.ai_instructions).empty() && !equals_one_of(m.ai_instructions, old))
                continue;
            if (replace_prompt(m, builtins, now))
                log::info(kPromptMigrationsLog, "Migrated built-in '{}' prompt to v3 rewrite",
                          m.id);
        }
    });
}

void migrate_builtin_prompts_v4(AppConfig& config, std::string_view now) {
    using namespace historical;
    guarded(config.prompts_v4_migrated, now, [&](const std::vector<DictationMode>& builtins) {
        auto it = std::find_if(config.modes.begin(), config.modes.end(),
                               [](const DictationMode& m) { return m.id == "message"; });
        // Without a "message" mode there is nothing to do, yet guarded() still marks the pass as
        // done.
        if (it == config.modes.end()) return;
        if (!text::trim(it->ai_instructions).empty() &&
            !equals_one_of(it->ai_instructions,
                           Texts{kMessageV1, kMessageAssistantV1, kMessageWriterV4}))
            return;
        if (replace_prompt(*it, builtins, now))
            log::info(kPromptMigrationsLog,
                      "Migrated Message profile prompt to v4 tone/emotion revision");
    });
}

// The four wrappers from here on differ in marker and log lines only. What they install is the
// current built-in text, not that of the version in their name.
void migrate_builtin_prompts_v5(AppConfig& config, std::string_view now) {
    historical_pass(config, config.prompts_v5_migrated, now,
                    "Migrated built-in '{}' prompt to v5 fidelity rewrite",
                    "Cleared Base prompt to resolve current canonical at runtime");
}

void migrate_builtin_prompts_v6(AppConfig& config, std::string_view now) {
    historical_pass(config, config.prompts_v6_migrated, now,
                    "Migrated built-in '{}' extended prompt to v6 fidelity-spine design",
                    "Cleared Base prompt to resolve v6 extended default at runtime");
}

void migrate_builtin_prompts_v7(AppConfig& config, std::string_view now) {
    historical_pass(config, config.prompts_v7_migrated, now,
                    "Migrated built-in '{}' extended prompt to v7 profile-layout design",
                    "Cleared Base prompt to resolve v7 extended default at runtime");
}

void migrate_builtin_prompts_v8(AppConfig& config, std::string_view now) {
    historical_pass(config, config.prompts_v8_migrated, now,
                    "Migrated built-in '{}' extended prompt to v8 never-answer wording",
                    "Cleared Base prompt to resolve v8 extended default at runtime");
}

// A later pass copes with the result of an earlier one: once v5 has cleared the "default" prompt,
// v6 to v8 find it empty and move on.
void run_builtin_prompt_migrations(AppConfig& config, std::string_view now) {
    migrate_builtin_prompts(config, now);
    migrate_coding_document_prompts_transcribe(config, now);
    migrate_builtin_prompts_v3(config, now);
    migrate_builtin_prompts_v4(config, now);
    migrate_builtin_prompts_v5(config, now);
    migrate_builtin_prompts_v6(config, now);
    migrate_builtin_prompts_v7(config, now);
    migrate_builtin_prompts_v8(config, now);
}

void run_builtin_prompt_migrations(AppConfig& config) {
    // The clock is read once, so all modes changed in one run carry the same stamp.
    run_builtin_prompt_migrations(config, format_rfc3339(now_utc()));
}

// A new migration must add its marker here too, or its pending state goes unreported.
bool prompt_migrations_pending(const AppConfig& c) {
    return !(c.prompts_v2_migrated && c.coding_doc_prompts_transcribe_migrated &&
             c.prompts_v3_migrated && c.prompts_v4_migrated && c.prompts_v5_migrated &&
             c.prompts_v6_migrated && c.prompts_v7_migrated && c.prompts_v8_migrated);
}

}  // namespace orvel::config
