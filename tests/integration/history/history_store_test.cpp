#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "data_db_fixture.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "history/history.hpp"
#include "history/timing.hpp"
#include "peers/db_env.hpp"
#include "peers/log_capture.hpp"

namespace orvel::history {
namespace {

using test::count_sql;
using test::exec_sql;
using test::text_sql;

class HistoryStore : public fixtures::DataDbTest {
protected:
    SaveRequest request(const std::string& text) {
        SaveRequest r;
        r.text = text;
        r.meta.word_count = 2;
        r.meta.stt_latency_ms = 640;
        r.meta.stt_provider = " groq ";
        r.meta.stt_mode = "Cloud";
        r.history_retention_days = 0;
        return r;
    }
    std::string save(const std::string& text) {
        auto id = save_transcription(request(text));
        EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
        return id.value_or("");
    }
    std::int64_t history_rows() {
        return count_sql(db(), "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'");
    }
};

TEST_F(HistoryStore, SavedRowCarriesItsTimingRecordAndVectorStub) {
    PipelineTiming timing;
    timing.stt_ms = 640;
    timing.stt =
        PipelineEngineSnap::for_stt("groq", false, std::nullopt, "whisper-large-v3", false);
    timing.polish = PolishOutcome::off;
    timing.recompute_total();
    auto req = request("hello there");
    req.meta.pipeline_timing = timing.to_json();
    req.meta.dictation_language = "en";
    req.meta.session_mode = "default";
    req.meta.active_mode_id = "default";
    req.meta.active_mode_name = "Plain";
    req.meta.improve_active = false;
    req.meta.raw_stt = "hello there";
    req.target_app = "firefox";
    req.duration_ms = 1800;
    auto id = save_transcription(req);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');

    const std::string where = " FROM entries WHERE id = '" + *id + "'";
    EXPECT_EQ(text_sql(db(), "SELECT entry_type" + where), "history");
    EXPECT_EQ(text_sql(db(), "SELECT content" + where), "hello there");
    EXPECT_EQ(text_sql(db(), "SELECT pipeline_timing" + where), timing.to_json());
    EXPECT_EQ(text_sql(db(), "SELECT stt_provider" + where), "groq");
    EXPECT_TRUE(text_sql(db(), "SELECT target_app_name" + where));
    EXPECT_EQ(text_sql(db(), "SELECT target_app" + where), "firefox");
    EXPECT_EQ(text_sql(db(), "SELECT sync_status" + where), "pending");
    EXPECT_EQ(text_sql(db(), "SELECT attachments" + where), "[]");
    EXPECT_EQ(count_sql(db(), "SELECT duration_ms" + where), 1800);
    EXPECT_EQ(count_sql(db(), "SELECT stt_latency_ms" + where), 640);
    const auto created = text_sql(db(), "SELECT created_at" + where);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->ends_with("+00:00"));
    EXPECT_EQ(created, text_sql(db(), "SELECT updated_at" + where));
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries WHERE entry_id = '" + *id + "'"),
              1);

    auto listed = get_history();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    const auto json = to_json(listed->front());
    EXPECT_EQ(json["pipeline_timing"], *timing.to_json());
    EXPECT_EQ(json["language"], "en");
    EXPECT_EQ(json["duration_ms"], 1800);
}

TEST_F(HistoryStore, WithoutTargetOrProviderStoresNulls) {
    auto req = request("plain");
    req.meta.stt_provider = "   ";
    req.target_app = "  ";
    auto id = save_transcription(req);
    ASSERT_TRUE(id);
    const std::string where = " FROM entries WHERE id = '" + *id + "'";
    EXPECT_FALSE(text_sql(db(), "SELECT stt_provider" + where));
    EXPECT_FALSE(text_sql(db(), "SELECT target_app_name" + where));
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM applications"), 0);
}

TEST_F(HistoryStore, FailedNameCacheWriteKeepsTheDictation) {
    exec_sql(db(),
             "CREATE TRIGGER refuse_cache BEFORE INSERT ON applications "
             "BEGIN SELECT RAISE(ABORT, 'cache refused'); END");
    test::LogCapture log;
    auto req = request("still saved");
    req.target_app = "gedit";
    auto id = save_transcription(req);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(text_sql(db(), "SELECT content FROM entries WHERE id = '" + *id + "'"),
              "still saved");
    EXPECT_EQ(text_sql(db(), "SELECT target_app FROM entries WHERE id = '" + *id + "'"), "gedit");
    EXPECT_FALSE(text_sql(db(), "SELECT target_app_name FROM entries WHERE id = '" + *id + "'"));
    EXPECT_TRUE(log.has(log::Level::Warn, "cache refused")) << log.dump();
}

TEST_F(HistoryStore, RowAndVectorStubAreOneTransaction) {
    // A vector table that refuses every row: the entry must not stay behind
    // without its stub.
    exec_sql(db(), "DROP TABLE vec_entries");
    exec_sql(db(),
             "CREATE TABLE vec_entries (entry_id TEXT PRIMARY KEY, embedding BLOB, "
             "CHECK (length(entry_id) < 0))");
    auto id = save_transcription(request("half"));
    EXPECT_FALSE(id);
    EXPECT_EQ(history_rows(), 0);
}

TEST_F(HistoryStore, ThousandAndFirstSaveDropsOnlyTheOldestHistoryRow) {
    auto note = test::sample_entry("note-1", "note");
    note.created_at = *parse_rfc3339("2000-01-01T00:00:00Z");
    ASSERT_TRUE(db::create_entry(db(), note));
    std::string first;
    for (int i = 0; i < 1001; ++i) {
        auto id = save("dictation " + std::to_string(i));
        if (i == 0) first = id;
    }
    EXPECT_EQ(history_rows(), 1000);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries WHERE id = '" + first + "'"), 0);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries WHERE entry_id = '" + first + "'"),
              0);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries WHERE id = 'note-1'"), 1);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries"), 1001);
    auto page = get_history();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 50u);
    EXPECT_EQ(page->front().text, "dictation 1000");
}

TEST_F(HistoryStore, AgeLimitAfterSaveAndAtStartup) {
    const auto old_time = now_utc() - std::chrono::hours(24 * 7) - std::chrono::seconds(1);
    auto old_entry = test::sample_entry("old-1", "history");
    old_entry.created_at = old_time;
    ASSERT_TRUE(db::create_entry(db(), old_entry));
    auto recent = test::sample_entry("recent-1", "history");
    recent.created_at = now_utc() - std::chrono::hours(24 * 6);
    ASSERT_TRUE(db::create_entry(db(), recent));

    // 0 keeps rows for ever.
    save("kept forever");
    prune_history_on_startup(0);
    EXPECT_EQ(history_rows(), 3);

    auto req = request("with a week");
    req.history_retention_days = 7;
    ASSERT_TRUE(save_transcription(req));
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries WHERE id = 'old-1'"), 0);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries WHERE entry_id = 'old-1'"), 0);
    EXPECT_EQ(history_rows(), 3);

    prune_history_on_startup(5);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries WHERE id = 'recent-1'"), 0);

    // A limit beyond what the clock can hold prunes nothing instead of failing.
    EXPECT_TRUE(prune_history_by_retention_on_conn(db(), 4294967295u));
    EXPECT_EQ(history_rows(), 2);
}

TEST_F(HistoryStore, ReplacingTheBodyKeepsIdCreationAndTarget) {
    auto req = request("first take");
    req.target_app = "kate";
    req.duration_ms = 900;
    auto id = save_transcription(req);
    ASSERT_TRUE(id);
    const std::string where = " FROM entries WHERE id = '" + *id + "'";
    const auto created = text_sql(db(), "SELECT created_at" + where);

    HistorySaveMeta meta;
    meta.word_count = 3;
    meta.stt_latency_ms = 70;
    meta.stt_provider = "  ";
    meta.raw_stt = "second take raw";
    meta.stt_words = "[]";
    meta.fidelity_flag = true;
    auto replaced = replace_transcription_body(*id, "second take now", meta);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(*replaced);
    EXPECT_EQ(history_rows(), 1);
    EXPECT_EQ(text_sql(db(), "SELECT content" + where), "second take now");
    EXPECT_EQ(text_sql(db(), "SELECT raw_stt" + where), "second take raw");
    EXPECT_EQ(count_sql(db(), "SELECT fidelity_flag" + where), 1);
    EXPECT_FALSE(text_sql(db(), "SELECT stt_provider" + where));
    EXPECT_EQ(text_sql(db(), "SELECT created_at" + where), created);
    EXPECT_EQ(text_sql(db(), "SELECT target_app" + where), "kate");
    EXPECT_EQ(count_sql(db(), "SELECT duration_ms" + where), 900);

    ASSERT_TRUE(db::create_entry(db(), test::sample_entry("a-note", "note")));
    EXPECT_FALSE(*replace_transcription_body("a-note", "x", meta));
    EXPECT_EQ(text_sql(db(), "SELECT content FROM entries WHERE id = 'a-note'"),
              "content of a-note");
    EXPECT_FALSE(*replace_transcription_body("no-such-id", "x", meta));
}

TEST_F(HistoryStore, InsertTimePatch) {
    PipelineTiming t;
    t.stt_ms = 500;
    t.mic_open_ms = 20;
    t.stt = PipelineEngineSnap::make("groq", std::nullopt, false);
    t.recompute_total();
    auto req = request("timed");
    req.meta.pipeline_timing = t.to_json();
    auto id = save_transcription(req);
    ASSERT_TRUE(id);
    const std::string q = "SELECT pipeline_timing FROM entries WHERE id = '" + *id + "'";

    ASSERT_TRUE(patch_pipeline_insert_ms(*id, 35));
    EXPECT_EQ(
        text_sql(db(), q),
        R"({"v":1,"mic_open_ms":20,"stt_ms":500,"insert_ms":35,"total_ms":555,"stt":{"provider":"groq"}})");
    ASSERT_TRUE(patch_pipeline_insert_ms(*id, 0));
    EXPECT_EQ(text_sql(db(), q),
              R"({"v":1,"mic_open_ms":20,"stt_ms":500,"total_ms":520,"stt":{"provider":"groq"}})");

    // Nothing to patch: success, nothing changed.
    const std::string untimed = save("untimed");
    EXPECT_TRUE(patch_pipeline_insert_ms(untimed, 10));
    EXPECT_FALSE(
        text_sql(db(), "SELECT pipeline_timing FROM entries WHERE id = '" + untimed + "'"));
    exec_sql(db(),
             "UPDATE entries SET pipeline_timing = '{\"v\":1,\"polish\":\"shiny\"}' WHERE id = '" +
                 untimed + "'");
    EXPECT_TRUE(patch_pipeline_insert_ms(untimed, 10));
    EXPECT_EQ(text_sql(db(), "SELECT pipeline_timing FROM entries WHERE id = '" + untimed + "'"),
              R"({"v":1,"polish":"shiny"})");
    EXPECT_TRUE(patch_pipeline_insert_ms("missing", 10));
}

TEST_F(HistoryStore, InsertTimePatchWaitsForAnotherWriter) {
    // The program's other writers (the log, the statistics, the recordings)
    // use connections of their own; one may hold the write lock just when an
    // insertion ends. The patch waits its turn instead of failing with
    // "database is locked".
    PipelineTiming t;
    t.stt_ms = 500;
    t.recompute_total();
    auto req = request("timed");
    req.meta.pipeline_timing = t.to_json();
    auto id = save_transcription(req);
    ASSERT_TRUE(id);

    std::promise<void> holding;
    std::thread writer([&] {
        auto other = db::open_db();
        ASSERT_TRUE(other);
        exec_sql(*other, "BEGIN IMMEDIATE");
        exec_sql(*other, "UPDATE entries SET word_count = 3 WHERE id = '" + *id + "'");
        holding.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        exec_sql(*other, "COMMIT");
    });
    holding.get_future().wait();
    auto patched = patch_pipeline_insert_ms(*id, 35);
    writer.join();
    ASSERT_TRUE(patched) << patched.error().to_string();
    const auto stored =
        text_sql(db(), "SELECT pipeline_timing FROM entries WHERE id = '" + *id + "'");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find(R"("insert_ms":35)"), std::string::npos) << *stored;
    EXPECT_EQ(count_sql(db(), "SELECT word_count FROM entries WHERE id = '" + *id + "'"), 3);
}

TEST_F(HistoryStore, ListingShapesAndLimits) {
    auto e = test::sample_entry("h-odd", "history");
    e.created_at = *parse_rfc3339("2024-05-01T10:00:00.5+02:00");
    ASSERT_TRUE(db::create_entry(db(), e));
    exec_sql(db(),
             "UPDATE entries SET duration_ms = 4294967296, word_count = -1, stt_latency_ms = 12, "
             "improve_active = 7, auto_activated = 0, context_sources = '[\"app\",\"  "
             "\",\"clipboard\"]' "
             "WHERE id = 'h-odd'");
    auto listed = get_history();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(to_json(listed->front()).dump(),
              R"({"id":"h-odd","text":"content of h-odd","created_at":"2024-05-01T08:00:00.500Z",)"
              R"("mode":"dictation","language":"auto","duration_ms":null,"target_app":null,)"
              R"("stt_latency_ms":12,"improve_active":true,"context_sources":["app","clipboard"],)"
              R"("auto_activated":false})");

    EXPECT_TRUE(get_history(10, 1)->empty());

    // An unreadable time shows as now; a text column holding a number fails the list.
    exec_sql(db(), "UPDATE entries SET created_at = 'yesterday' WHERE id = 'h-odd'");
    const auto before = now_utc();
    auto shown = get_history();
    ASSERT_TRUE(shown);
    EXPECT_GE(shown->front().created_at, before);
    exec_sql(db(), "UPDATE entries SET stt_mode = x'00' WHERE id = 'h-odd'");
    EXPECT_FALSE(get_history());
}

TEST_F(HistoryStore, SearchAndPeeks) {
    EXPECT_FALSE(peek_last_history_id());
    EXPECT_FALSE(peek_last_history_text_preview(100));
    save("help");
    save("say hello world");
    auto found = search("  HELLO ");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().text, "say hello world");
    EXPECT_EQ(search("   ")->size(), 2u);
    EXPECT_EQ(search("\u00c9T\u00c9")->size(), 0u);
    save("l'\u00e9t\u00e9 arrive");
    EXPECT_EQ(search("\u00c9T\u00c9")->size(), 1u);

    const std::string long_text(150, 'a');
    const std::string id = save("  " + long_text + "  ");
    EXPECT_EQ(peek_last_history_id(), id);
    EXPECT_EQ(peek_last_history_text_preview(100), std::string(100, 'a') + "\u2026");
    save("   ");
    EXPECT_FALSE(peek_last_history_text_preview(100));
}

// The search tests each text before decoding its row; the answer must be
// the one of lower-casing every text in full, newest first, among the newest
// rows only.
TEST_F(HistoryStore, SearchMatchesAsLowerCasingEveryTextWould) {
    const std::vector<std::string> texts = {
        "Quarterly BUDGET review",       // 0: ASCII, upper case in the text
        "aaab",                          // 1: a partial match before the real one
        "b",                             // 2: shorter than most needles
        "Stra\u00dfe und M\u00dcNCHEN",  // 3: non-ASCII text, ASCII words
        "\u00c9T\u00c9 budget",          // 4: non-ASCII text with an ASCII needle inside
        "",                              // 5: empty
    };
    exec_sql(db(), "BEGIN");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto st = db().prepare(
            "INSERT INTO entries (id, entry_type, created_at, updated_at, content) VALUES "
            "(?1, 'history', ?2, ?2, ?3)");
        ASSERT_TRUE(st);
        st->bind(1, "s-" + std::to_string(i))
            .bind(2, "2024-01-0" + std::to_string(i + 1) + "T00:00:00Z")
            .bind(3, texts[i]);
        ASSERT_TRUE(st->run());
    }
    exec_sql(db(), "COMMIT");

    struct Case {
        std::string query;
        std::vector<std::string> ids;  // newest first
    };
    const std::vector<Case> cases = {
        {"budget", {"s-4", "s-0"}},
        {"  BuDgEt ", {"s-4", "s-0"}},
        {"aab", {"s-1"}},
        {"aaab", {"s-1"}},
        {"aaaab", {}},
        {"b", {"s-4", "s-2", "s-1", "s-0"}},
        {"m\u00fcnchen", {"s-3"}},
        {"M\u00dcNCHEN", {"s-3"}},
        {"muenchen", {}},
        {"\u00e9t\u00e9", {"s-4"}},
        {"review", {"s-0"}},
        {"quarterly budget review!", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto found = search(c.query);
        ASSERT_TRUE(found) << found.error().to_string();
        std::vector<std::string> ids;
        for (const auto& e : *found) ids.push_back(e.id);
        EXPECT_EQ(ids, c.ids);
    }
    // Found rows are whole: the same as the page's.
    auto page = get_history();
    ASSERT_TRUE(page);
    auto found = search("review");
    ASSERT_TRUE(found && found->size() == 1);
    const auto same = std::find_if(page->begin(), page->end(),
                                   [](const HistoryEntry& e) { return e.id == "s-0"; });
    ASSERT_NE(same, page->end());
    EXPECT_EQ(to_json(found->front()), to_json(*same));

    // Only the newest rows are searched: a match older than them is not found.
    exec_sql(db(), "BEGIN");
    for (std::int64_t i = 0; i < MAX_HISTORY_ROWS; ++i) {
        auto st = db().prepare(
            "INSERT INTO entries (id, entry_type, created_at, updated_at, content) VALUES "
            "(?1, 'history', strftime('%Y-%m-%dT%H:%M:%SZ', '2025-01-01', '+' || ?2 || ' "
            "seconds'), '2025-01-01T00:00:00Z', 'newer row')");
        ASSERT_TRUE(st);
        st->bind(1, "n-" + std::to_string(i)).bind(2, i);
        ASSERT_TRUE(st->run());
    }
    exec_sql(db(), "COMMIT");
    EXPECT_TRUE(search("budget")->empty());
    EXPECT_EQ(search("NEWER")->size(), static_cast<std::size_t>(MAX_HISTORY_ROWS));
}

TEST(ContextSources, WritingAndReading) {
    llm::CapturedContext c;
    c.app_name = " Firefox ";
    c.app_text = "page text";
    c.clipboard_text = "  ";
    c.system_info = "Date/time: now";
    EXPECT_FALSE(context_sources_json(false, c, {true, true, true, true, true}));
    EXPECT_FALSE(context_sources_json(true, c, {false, false, false, false, false}));
    EXPECT_EQ(context_sources_json(true, c, {false, false, true, false, false}),
              R"([{"id":"clipboard","text":""}])");
    EXPECT_EQ(
        context_sources_json(true, c, {true, false, false, false, true}),
        R"([{"id":"app","text":"Firefox\n\npage text"},{"id":"system","text":"Date/time: now"}])");

    EXPECT_EQ(parse_context_sources_json(std::string(R"(["app", "  ", "clipboard"])")),
              (std::vector<std::string>{"app", "clipboard"}));
    EXPECT_EQ(parse_context_source_snaps(std::string(R"([{"id":"app"},{"id":" ","text":"x"}])")),
              (std::vector<ContextSourceSnap>{{"app", ""}}));
    EXPECT_TRUE(parse_context_sources_json(std::string("[]")).empty());
    EXPECT_TRUE(parse_context_sources_json(std::nullopt).empty());
    EXPECT_TRUE(parse_context_sources_json(std::string("[1, \"app\"]")).empty());
    EXPECT_TRUE(parse_context_sources_json(std::string("not json")).empty());
}

TEST(DeleteAll, RemovesDatabaseWithItsLogsLegacyFilesAndRecordings) {
    test::DataDirEnv env;
    {
        auto conn = db::open_db();
        ASSERT_TRUE(conn);
    }
    for (const char* name : {"data.db-wal", "data.db-shm", "history.db", ".key", "history.json",
                             "recordings/abc.opus", "config.json"})
        test::write_file(env.dir() / name, "x");
    ASSERT_TRUE(delete_all_persisted_data());
    for (const char* name : {"data.db", "data.db-wal", "data.db-shm", "history.db", ".key",
                             "history.json", "recordings"})
        EXPECT_FALSE(std::filesystem::exists(env.dir() / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(env.dir() / "config.json"));
}

}  // namespace
}  // namespace orvel::history
