// One-time replacement of built-in prompts the user never edited.
#include "config/prompt_migrations.hpp"

#include <gtest/gtest.h>

#include "config/historical_prompts.hpp"
#include "config/mode_catalog.hpp"
#include "peers/log_capture.hpp"

namespace orvel::config {
namespace {

// Passed to the migrations in place of a clock reading, so `updated_at` can be compared exactly.
// It differs from `kOld`, which makes a touched mode distinguishable from an untouched one.
constexpr std::string_view kPromptMigrationsNow = "2025-06-01T12:00:00+00:00";
constexpr std::string_view kOld = "2023-01-01T00:00:00+00:00";

// The text a replaced prompt must end up with. The result is dereferenced unchecked, so pass only
// an id that has a built-in prompt; the table below calls this for `meeting` in no branch.
std::string current(std::string_view id) {
    return *reset_storage_ai_instructions(id);
}

DictationMode prompt_mode(std::string id, std::string_view prompt) {
    DictationMode m;
    m.id = std::move(id);
    m.name = m.id;
    m.ai_instructions = std::string(prompt);
    m.updated_at = std::string(kOld);
    return m;
}

// A fresh record has its markers set and would skip the migrations, so they are cleared here. A
// new migration needs its marker added to this chain, or its step would not run in these tests.
AppConfig unmigrated(std::vector<DictationMode> modes) {
    AppConfig c;
    c.prompts_v2_migrated = c.coding_doc_prompts_transcribe_migrated = c.prompts_v3_migrated =
        c.prompts_v4_migrated = c.prompts_v5_migrated = c.prompts_v6_migrated =
            c.prompts_v7_migrated = c.prompts_v8_migrated = false;
    c.modes = std::move(modes);
    return c;
}

// Migrations recognise an untouched prompt by its text, so a stray edit to a stored one would make
// users' copies look like their own work. The opening words and the byte length guard against
// that. For `kMessageV1` the row holds the whole text, 106 bytes; the others are checked only at
// the start and by size.
TEST(HistoricalPrompts, FirstWordsAndLengths) {
    using namespace historical;
    struct Row {
        std::string_view text, first;
        std::size_t bytes;
    };
    const Row first_table[] = {
        {kMessageV1,
         "Rewrite the user's dictation as a short, casual message suitable for chat or SMS. Be "
         "concise and friendly.",
         106},
        {kEmailV1, "Format the user's dictation as a professional email body.", 205},
        {kNotesV1, "Structure the user's dictation as organized notes:", 144},
        {kCodingExpertV1, "Role: Expert Software Developer and Code Transcriber.", 1222},
        {kCodingRawV1, "Format the user's dictation as clean, raw code.", 508},
        {kDocumentWriterV1, "Role: Professional Writer and Editor.", 1056},
        {kDocumentProseV1, "Format the user's dictation as clean, well-structured prose", 272},
        {kEmailWriterV1, "Role: Professional Email Writer.", 1061},
        {kNotesAssistantV1, "Role: Structured Note-Taking Assistant.", 640},
        {kMessageAssistantV1, "Role: Casual Chat & Messaging Assistant.", 679},
        {kDocumentTranscriberV3, "Role: Document Transcriber and Light Editor.", 1752},
        {kCodingTranscriberV3, "Role: Prompt Transcriber for AI Coding Agents.", 2466},
        {kMessageWriterV4, "Role: Casual chat message writer.", 798},
    };
    for (const auto& r : first_table) {
        EXPECT_TRUE(r.text.starts_with(r.first)) << r.first;
        EXPECT_EQ(r.text.size(), r.bytes) << r.first;
    }
    EXPECT_EQ(kMessageV1.size(), 106u);

    // The order matters, since later tests pick entries by index, such as `notes` 3 and `default`
    // 3. Revisions can share their opening words, and then the length alone tells them apart: the
    // first two for `email` have 1057 and 1356 bytes.
    const std::pair<std::string_view, std::vector<std::pair<std::string_view, std::size_t>>>
        lists[] = {
            {"email",
             {{"Role: Professional email writer.", 1057},
              {"Role: Professional email writer.", 1356},
              {"## Extended profile: Email", 588}}},
            {"message",
             {{"Role: Casual chat message writer.", 991},
              {"Role: Casual chat message writer.", 1221},
              {"## Extended profile: Message", 469}}},
            {"notes",
             {{"Role: Structured note-taker.", 705},
              {"Role: Structured note-taker.", 1008},
              {"## Extended profile: Notes", 407},
              {"## Extended profile: Notes", 1556}}},
            {"coding",
             {{"Role: Prompt transcriber for AI coding agents.", 1606},
              {"Role: Prompt transcriber for AI coding agents.", 1826},
              {"## Extended profile: Coding", 884},
              {"## Extended profile: Coding", 2214}}},
            {"default",
             {{"Role: Dictation Cleanup Assistant.", 718},
              {"Role: Dictation cleanup assistant.", 913},
              {"Role: Dictation transcriber.", 1477},
              {"## Extended profile: Base", 228}}},
            {"document",
             {{"Role: Document Transcriber and Light Editor.", 1751},
              {"Role: Document transcriber and light editor.", 1840},
              {"## Extended profile: Document", 511}}},
        };
    for (const auto& [id, rows] : lists) {
        auto got = historical_default_prompts(id);
        // Stops the test on a wrong count, because the loop below indexes `got` by the expected
        // rows.
        ASSERT_EQ(got.size(), rows.size()) << id;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_TRUE(got[i].starts_with(rows[i].first)) << id << " " << i;
            EXPECT_EQ(got[i].size(), rows[i].second) << id << " " << i;
        }
    }
    EXPECT_TRUE(historical_default_prompts("meeting").empty());
    EXPECT_TRUE(historical_default_prompts("Email").empty());
}

TEST(PromptMigrations, AllMarkersSetChangesNothingAndLogsNothing) {
    test::LogCapture log;
    AppConfig c;  // fresh record: every marker true
    c.modes = {prompt_mode("message", ""), prompt_mode("email", historical::kEmailV1)};
    // The whole record is compared with this copy, so a changed timestamp or marker would fail the
    // test just as a changed prompt would.
    const auto before = c;
    run_builtin_prompt_migrations(c, kPromptMigrationsNow);
    EXPECT_EQ(c, before);
    EXPECT_FALSE(log.has(log::Level::Info, "Migrated"));
    EXPECT_FALSE(prompt_migrations_pending(c));
}

TEST(PromptMigrations, UntouchedOldPromptsBecomeCurrent) {
    using namespace historical;
    struct Case {
        std::string id;
        std::string prompt;
        bool replaced;
    };
    std::string changed_word(kMessageV1);
    // Both words have six letters, so the edited prompt is as long as the original. It must be
    // kept, which a comparison by length alone would miss.
    changed_word.replace(changed_word.find("casual"), 6, "breezy");
    // Surrounding whitespace does not count as an edit, at the end or at the start. An empty
    // `document` prompt is filled in, while an empty `meeting` one stays, having no text to take.
    // The last row already holds the current text and must keep its old date: nothing changed, so
    // nothing is stamped.
    const Case cases[] = {
        {"message", std::string(kMessageV1) + "\n", true},  // trailing newline trimmed away
        {"message", changed_word, false},
        {"coding", "My own coding prompt.", false},
        {"document", "", true},
        {"email", std::string(" ") + std::string(kEmailWriterV1), true},
        {"notes", std::string(historical_default_prompts("notes")[3]), true},
        {"coding", std::string(kCodingTranscriberV3), true},
        {"meeting", "", false},  // no built-in, no history
        {"email", current("email"), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id + ": " + k.prompt.substr(0, 40));
        auto c = unmigrated({prompt_mode(k.id, k.prompt)});
        EXPECT_TRUE(prompt_migrations_pending(c));
        run_builtin_prompt_migrations(c, kPromptMigrationsNow);
        // Markers are set once the steps have run, even in the rows where no prompt was replaced.
        // Otherwise a user's own prompt would keep the migrations pending for good.
        EXPECT_FALSE(prompt_migrations_pending(c));
        const auto& m = c.modes[0];
        if (k.replaced) {
            // Whichever old revision matched, the prompt goes straight to the current text and not
            // to the one that followed it.
            EXPECT_EQ(m.ai_instructions, current(k.id));
            EXPECT_EQ(m.updated_at, kPromptMigrationsNow);
        } else {
            EXPECT_EQ(m.ai_instructions, k.prompt);
            EXPECT_EQ(m.updated_at, kOld);
        }
    }
}

TEST(PromptMigrations, EachStepLogsItsLine) {
    using namespace historical;
    test::LogCapture log;
    // Each mode holds a text that a different step recognises: the message one for the first call,
    // the coding one for the second, the email one for the third. The steps are called singly
    // because a full run would not show which of them did the work.
    auto c = unmigrated({prompt_mode("message", kMessageV1), prompt_mode("coding", kCodingRawV1),
                         prompt_mode("email", kEmailWriterV1)});
    migrate_builtin_prompts(c, kPromptMigrationsNow);
    EXPECT_TRUE(log.has(log::Level::Info, "Migrated message mode prompt to v2"));
    EXPECT_TRUE(c.prompts_v2_migrated);
    // A step sets its own marker and leaves the next one alone, so the later steps stay due.
    EXPECT_FALSE(c.coding_doc_prompts_transcribe_migrated);
    migrate_coding_document_prompts_transcribe(c, kPromptMigrationsNow);
    EXPECT_TRUE(log.has(log::Level::Info,
                        "Migrated built-in 'coding' prompt to transcribe-not-generate revision"));
    migrate_builtin_prompts_v3(c, kPromptMigrationsNow);
    EXPECT_TRUE(log.has(log::Level::Info, "Migrated built-in 'email' prompt to v3 rewrite"));
    auto m4 = unmigrated({prompt_mode("message", kMessageWriterV4)});
    migrate_builtin_prompts_v4(m4, kPromptMigrationsNow);
    EXPECT_TRUE(log.has(log::Level::Info, "Migrated Message profile prompt to v4"));
    auto m5 = unmigrated({prompt_mode("notes", historical_default_prompts("notes")[0])});
    migrate_builtin_prompts_v5(m5, kPromptMigrationsNow);
    EXPECT_TRUE(log.has(log::Level::Info, "Migrated built-in 'notes' prompt to v5 fidelity"));
}

TEST(PromptMigrations, TwoMessageModesAndMigrationFourLooksAtTheFirstOnly) {
    using namespace historical;
    // Ids may repeat, and each copy is judged by its own text. The first step knows the text of
    // the first mode but not that of the second, which waits for the v3 step.
    auto c = unmigrated(
        {prompt_mode("message", kMessageV1), prompt_mode("message", kMessageAssistantV1)});
    c.prompts_v2_migrated = c.prompts_v3_migrated = false;
    migrate_builtin_prompts(c, kPromptMigrationsNow);
    EXPECT_EQ(c.modes[0].ai_instructions, current("message"));
    EXPECT_EQ(c.modes[1].ai_instructions, kMessageAssistantV1);  // not v2's text
    migrate_builtin_prompts_v3(c, kPromptMigrationsNow);
    EXPECT_EQ(c.modes[1].ai_instructions, current("message"));

    // The v4 step stops at the first `message` mode, here one with the user's own text, so the
    // second keeps its old prompt although that text alone would be replaced, as in the test
    // above. The marker is set all the same.
    auto d = unmigrated({prompt_mode("message", "mine"), prompt_mode("message", kMessageWriterV4)});
    migrate_builtin_prompts_v4(d, kPromptMigrationsNow);
    EXPECT_EQ(d.modes[1].ai_instructions, kMessageWriterV4);
    EXPECT_TRUE(d.prompts_v4_migrated);
}

TEST(PromptMigrations, BaseModeIsClearedOnceThenLeftEmpty) {
    test::LogCapture log;
    // The base mode is emptied instead of being given the current text, and the steps after that
    // must not fill it again, unlike an empty `document` prompt. One log line for the full run
    // shows that a single step did the clearing.
    auto c = unmigrated({prompt_mode("default", historical_default_prompts("default")[3])});
    run_builtin_prompt_migrations(c, kPromptMigrationsNow);
    EXPECT_TRUE(c.modes[0].ai_instructions.empty());
    EXPECT_EQ(c.modes[0].updated_at, kPromptMigrationsNow);
    EXPECT_EQ(log.count(log::Level::Info, "Cleared Base prompt"), 1u);
    EXPECT_TRUE(
        log.has(log::Level::Info, "Cleared Base prompt to resolve current canonical at runtime"));
    // The user's own text survives the full run, so clearing depends on recognising an old
    // built-in prompt and not on the id alone.
    auto own = unmigrated({prompt_mode("default", "My own base rules.")});
    run_builtin_prompt_migrations(own, kPromptMigrationsNow);
    EXPECT_EQ(own.modes[0].ai_instructions, "My own base rules.");
}

}  // namespace
}  // namespace orvel::config
