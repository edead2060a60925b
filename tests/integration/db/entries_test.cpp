/*
 * Runs the entry storage functions on a real database and checks the tables themselves as well as
 * the returned values. The fixture opens one connection per test; entries go in through
 * create_entry, are changed or deleted, and are then read back through get_entry or plain SQL.
 * Plain SQL also plants states that the functions would not produce, such as unreadable columns or
 * a blocking trigger. Several results have two layers: the outer one says whether the call worked,
 * the inner one whether the row was there. Three tables must stay in step: entries, vec_entries
 * and sync_pending_deletes.
 */
#include "db/entries.hpp"

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "peers/db_env.hpp"

namespace orvel::db {
namespace {

using test::count_sql;
using test::exec_sql;
using test::sample_entry;
using test::text_sql;

// The member order matters: env is built before SetUp opens the database, and conn, declared after
// it, is destroyed first, so the connection closes while the data directory's environment still
// stands.
class Entries : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so db() is not reached with an
    // empty conn.
    void SetUp() override {
        auto c = open_db();
        ASSERT_TRUE(c) << c.error().message();
        conn.emplace(std::move(*c));
    }
    Connection& db() { return *conn; }
    test::DataDirEnv env;
    std::optional<Connection> conn;
};

// Fills the optional fields with values that are easy to lose in storage: false beside unset, a
// negative order, fractions of a second and a time with an offset.
models::Entry full_history_entry() {
    auto e = sample_entry("h-full", "history");
    e.title = "Title";
    e.attachments = {"a.png"};
    e.tags = {"x", "y"};
    e.color = "blue";
    e.is_pinned = true;
    e.priority = 3;
    e.due_date = *parse_rfc3339("2024-06-01T12:00:00.250Z");
    e.subtasks = std::vector<models::Subtask>{{"one", true}, {"two", false}};
    e.is_completed = false;
    e.reminder_at = *parse_rfc3339("2024-06-01T09:00:00.000001+02:00");
    e.rrule = "FREQ=DAILY";
    e.target_app = "firefox";
    e.target_app_name = "Firefox";
    // The largest 32-bit unsigned value; passing through a signed 32-bit integer would turn it
    // into -1.
    e.duration_ms = 4294967295u;
    e.word_count = 12;
    e.stt_latency_ms = 300;
    e.stt_mode = "Cloud";
    e.dictation_language = "en";
    e.session_mode = "command";
    e.stt_provider = "groq";
    e.note_order = -7;
    e.active_mode_id = "m";
    e.active_mode_name = "Mode";
    e.improve_active = true;
    e.context_sources = "[]";
    e.auto_activated = false;
    e.pipeline_timing = "{\"t\":1}";
    e.raw_stt = "raw";
    e.stt_replies = "[\"r\"]";
    e.stt_words = "[]";
    e.fidelity_flag = true;
    return e;
}

TEST_F(Entries, EveryFieldSurvivesTheRoundTrip) {
    auto e = full_history_entry();
    ASSERT_TRUE(create_entry(db(), e));
    auto back = get_entry(db(), e.id);
    ASSERT_TRUE(back && *back) << (back ? "none" : back.error().message());
    EXPECT_EQ(**back, e);
    // Stored forms: +00:00 offsets, fewest fraction digits.
    EXPECT_EQ(text_sql(db(), "SELECT due_date FROM entries WHERE id = 'h-full'"),
              "2024-06-01T12:00:00.250+00:00");
    // 09:00 at +02:00 is stored as 07:00 UTC, and the single microsecond is kept.
    EXPECT_EQ(text_sql(db(), "SELECT reminder_at FROM entries WHERE id = 'h-full'"),
              "2024-06-01T07:00:00.000001+00:00");
    // create_entry adds the companion row itself; the test makes no separate call for it.
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries WHERE entry_id = 'h-full'"), 1);
}

TEST_F(Entries, DuplicateInsertFailsAndKeepsTheStoredRow) {
    auto e = sample_entry("n1");
    ASSERT_TRUE(create_entry(db(), e));
    auto other = e;
    other.content = "changed";
    auto r = create_entry(db(), other);
    ASSERT_FALSE(r);
    // The text comes from SQLite's constraint error, so the duplicate is refused by the table and
    // not silently merged.
    EXPECT_NE(r.error().message().find("UNIQUE"), std::string::npos) << r.error().message();
    EXPECT_EQ(text_sql(db(), "SELECT content FROM entries WHERE id = 'n1'"), "content of n1");
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries WHERE entry_id = 'n1'"), 1);
}

TEST_F(Entries, StubIsIdempotentAndNeedsNoEntry) {
    ASSERT_TRUE(insert_embedding_stub(db(), "orphan"));
    ASSERT_TRUE(insert_embedding_stub(db(), "orphan"));
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries WHERE entry_id = 'orphan'"), 1);
    // An unknown id is a successful lookup with an empty result, so callers must test both layers.
    auto missing = get_entry(db(), "nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(Entries, UpdateSetsStatusByTypeAndKeepsDictationTail) {
    struct Case {
        const char* type;
        const char* own_status;
        bool set_pending;
        const char* stored;
    };
    // With set_pending, notes, tasks and snippets are stored as pending whatever status they
    // carry, while history keeps its own. Without it the carried status is written as it stands,
    // even the unknown "weird".
    const Case cases[] = {
        {"note", "synced", true, "pending"},    {"task", "synced", true, "pending"},
        {"snippet", "synced", true, "pending"}, {"history", "synced", true, "synced"},
        {"note", "synced", false, "synced"},    {"note", "weird", false, "weird"},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto e = full_history_entry();
        e.id = "u" + std::to_string(i++);
        e.entry_type = c.type;
        ASSERT_TRUE(create_entry(db(), e));
        auto changed = e;
        changed.sync_status = c.own_status;
        changed.content = "new";
        // These four fields are changed in different ways, one of them by clearing it, and the
        // update must ignore them all: the checks below expect the values from creation.
        changed.raw_stt = "other raw";
        changed.fidelity_flag = false;
        changed.stt_replies.reset();
        changed.stt_words = "[1]";
        auto r = update_entry_with_sync_flag(db(), changed, c.set_pending);
        ASSERT_TRUE(r && *r);
        auto back = get_entry(db(), e.id);
        ASSERT_TRUE(back && *back);
        EXPECT_EQ((*back)->sync_status, c.stored) << c.type << " " << c.set_pending;
        EXPECT_EQ((*back)->content, "new");
        EXPECT_EQ((*back)->raw_stt, "raw");
        EXPECT_EQ((*back)->fidelity_flag, true);
        EXPECT_EQ((*back)->stt_replies, "[\"r\"]");
        EXPECT_EQ((*back)->stt_words, "[]");
    }
    auto absent = sample_entry("never-stored");
    // Updating an id that is not stored succeeds with false and inserts nothing, so the update
    // cannot stand in for a create.
    auto r = update_entry_with_sync_flag(db(), absent, true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries WHERE id = 'never-stored'"), 0);
}

TEST_F(Entries, UpdateKeepsStoredValuesTheMappingCouldNotRead) {
    ASSERT_TRUE(create_entry(db(), sample_entry("bad")));
    // The subtasks text is valid JSON but its object has only a title, so parsing as JSON is not
    // enough to make a list readable.
    exec_sql(db(),
             "UPDATE entries SET created_at = 'yesterday', tags = 'not json', "
             "subtasks = '[{\"title\":\"x\"}]', due_date = 'soon' WHERE id = 'bad'");
    auto shown = get_entry(db(), "bad");
    ASSERT_TRUE(shown && *shown);
    auto e = **shown;
    EXPECT_TRUE(e.tags.empty());
    EXPECT_FALSE(e.subtasks);
    EXPECT_FALSE(e.due_date);
    // The unreadable creation time shows as the epoch, not as "now".
    EXPECT_EQ(e.created_at, UtcTime{});

    e.content = "edited";
    e.updated_at = *parse_rfc3339("2024-07-01T00:00:00Z");
    ASSERT_TRUE(update_entry_with_sync_flag(db(), e, true));
    EXPECT_EQ(text_sql(db(), "SELECT created_at FROM entries WHERE id = 'bad'"), "yesterday");
    EXPECT_EQ(text_sql(db(), "SELECT tags FROM entries WHERE id = 'bad'"), "not json");
    EXPECT_EQ(text_sql(db(), "SELECT subtasks FROM entries WHERE id = 'bad'"),
              "[{\"title\":\"x\"}]");
    EXPECT_EQ(text_sql(db(), "SELECT due_date FROM entries WHERE id = 'bad'"), "soon");
    EXPECT_EQ(text_sql(db(), "SELECT content FROM entries WHERE id = 'bad'"), "edited");

    // A second edit keeps it too; a real new value replaces the unreadable one.
    e.tags = {"fixed"};
    e.updated_at = *parse_rfc3339("2024-07-02T00:00:00Z");
    ASSERT_TRUE(update_entry_with_sync_flag(db(), e, true));
    EXPECT_EQ(text_sql(db(), "SELECT created_at FROM entries WHERE id = 'bad'"), "yesterday");
    // The tags now differ from the empty list shown for the unreadable text, so they are written;
    // created_at is still the epoch that was shown, so "yesterday" stays.
    EXPECT_EQ(text_sql(db(), "SELECT tags FROM entries WHERE id = 'bad'"), "[\"fixed\"]");
}

TEST_F(Entries, TimingPatchLeavesStatusAndTime) {
    auto e = sample_entry("h", "history");
    e.sync_status = "synced";
    ASSERT_TRUE(create_entry(db(), e));
    ASSERT_TRUE(update_entry_pipeline_timing(db(), "h", "{\"insert_ms\":5}"));
    // No row matches this id, and the patch still reports success; the result does not tell
    // whether something was changed.
    ASSERT_TRUE(update_entry_pipeline_timing(db(), "absent", "{}"));
    auto back = get_entry(db(), "h");
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->pipeline_timing, "{\"insert_ms\":5}");
    EXPECT_EQ((*back)->updated_at, e.updated_at);
    EXPECT_EQ((*back)->sync_status, "synced");
}

TEST_F(Entries, DeletesRecordPendingDeletesOnlyForSyncedTypes) {
    struct Case {
        const char* type;
        bool record;
        bool stored;
        bool deleted;
        bool pending_row;
    };
    // A pending delete is recorded only when the row existed, its type is synced and the caller
    // asked for it. The last case asks for a record of an absent id and gets false, no error and
    // no record.
    const Case cases[] = {
        {"note", true, true, true, true},    {"task", true, true, true, true},
        {"snippet", true, true, true, true}, {"history", true, true, true, false},
        {"note", false, true, true, false},  {"note", true, false, false, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string id = "d" + std::to_string(i++);
        if (c.stored) {
            ASSERT_TRUE(create_entry(db(), sample_entry(id, c.type)));
        }
        auto r = delete_entry_with_options(db(), id, c.record);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, c.deleted) << id;
        EXPECT_EQ(
            count_sql(db(), "SELECT COUNT(*) FROM sync_pending_deletes WHERE id = '" + id + "'"),
            c.pending_row ? 1 : 0)
            << id;
        EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries WHERE entry_id = '" + id + "'"),
                  0);
    }
}

TEST_F(Entries, SecondDeletionOfAnIdMovesItsTimeOn) {
    ASSERT_TRUE(create_entry(db(), sample_entry("n")));
    ASSERT_TRUE(delete_entry_with_options(db(), "n", true));
    // Backdates the first deletion, so the second is clearly later without the test having to wait
    // for the clock.
    exec_sql(db(), "UPDATE sync_pending_deletes SET updated_at = '2000-01-01T00:00:00+00:00'");
    ASSERT_TRUE(create_entry(db(), sample_entry("n")));
    ASSERT_TRUE(delete_entry_with_options(db(), "n", true));
    auto list = list_sync_pending_deletes(db());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].first, "n");
    // This compares text, which works because the year comes first: a current date sorts after one
    // from 2000.
    EXPECT_GT((*list)[0].second, std::string("2000-01-01T00:00:00+00:00"));
}

TEST_F(Entries, FailedDeleteLeavesNeitherHalf) {
    ASSERT_TRUE(create_entry(db(), sample_entry("keep")));
    // The trigger aborts the delete on entries, and its text comes back as the error message. A
    // pending delete left behind would announce a deletion that never happened, so both changes
    // must fail together.
    exec_sql(db(),
             "CREATE TRIGGER no_delete BEFORE DELETE ON entries BEGIN SELECT RAISE(ABORT, "
             "'blocked'); END");
    auto r = delete_entry_with_options(db(), "keep", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "blocked");
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM sync_pending_deletes"), 0);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries WHERE id = 'keep'"), 1);
}

TEST_F(Entries, PendingListHoldsOnlySyncedTypesOldestFirst) {
    auto h = sample_entry("h", "history");
    auto s = sample_entry("s", "snippet");
    s.updated_at = *parse_rfc3339("2024-05-02T00:00:00Z");
    auto n = sample_entry("n");
    auto done = sample_entry("done");
    done.sync_status = "synced";
    // h is left out by its type and done by its status. s goes in before n but is listed after it,
    // so the list does not follow insertion order.
    for (const auto& e : {h, s, n, done}) ASSERT_TRUE(create_entry(db(), e));
    auto list = list_entries_pending_sync(db());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "n");
    EXPECT_EQ((*list)[1].id, "s");
}

TEST_F(Entries, SimilaritySearch) {
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(create_entry(db(), sample_entry(id)));
    // An empty query vector is allowed and skips the ranking, but the limit still holds: two of
    // the three entries come back.
    auto unranked = search_similar(db(), {}, 2);
    ASSERT_TRUE(unranked) << unranked.error().message();
    EXPECT_EQ(unranked->size(), 2u);
    // A ranked query needs exactly EMBEDDING_DIMENSIONS floats. The entries have only the
    // vec_entries rows made at creation, and all three are still found.
    std::vector<float> q(EMBEDDING_DIMENSIONS, 0.5f);
    auto ranked = search_similar(db(), q, 10);
    ASSERT_TRUE(ranked) << ranked.error().message();
    EXPECT_EQ(ranked->size(), 3u);
    // A vector that is neither empty nor of full length is an error; it is not padded or treated
    // as unranked.
    auto wrong = search_similar(db(), {1.0f, 2.0f}, 10);
    EXPECT_FALSE(wrong);
}

}  // namespace
}  // namespace orvel::db
