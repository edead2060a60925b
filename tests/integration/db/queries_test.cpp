/*
 * Checks the list, count, search, label and trash queries against a real database file. Each test
 * seeds entries through create_entry, then compares the ids that come back, in order, with a fixed
 * list. Raw SQL is used where a test needs a stored state that the entry model doesn't produce,
 * such as broken JSON, or a trigger that makes a delete fail. The fixture opens the connection
 * that the helpers share.
 */
#include "db/queries.hpp"

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/entries.hpp"
#include "peers/db_env.hpp"

namespace orvel::db {
namespace {

using test::count_sql;
using test::exec_sql;
using test::sample_entry;

// Dereferences the parse result unchecked, so the text must be valid RFC 3339.
UtcTime at(const char* text) {
    return *parse_rfc3339(text);
}

// A failed query records a test failure before it returns the empty list, so it can't pass for a
// query that found nothing.
std::vector<std::string> ids(const Result<std::vector<models::Entry>>& r) {
    std::vector<std::string> out;
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return out;
    }
    for (const auto& e : *r) out.push_back(e.id);
    return out;
}

class Queries : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, which matters because db()
    // dereferences conn without a check.
    void SetUp() override {
        auto c = open_db();
        ASSERT_TRUE(c) << c.error().message();
        conn.emplace(std::move(*c));
    }
    Connection& db() { return *conn; }
    // The assertion leaves only this helper. The calling test is marked as failed but goes on.
    void put(const models::Entry& e) { ASSERT_TRUE(create_entry(db(), e)); }
    // Notes made with the default share one update time, so a test that checks the order by time
    // has to pass its own.
    models::Entry note(const std::string& id, const char* updated = "2024-05-01T11:00:00Z") {
        auto e = sample_entry(id);
        e.updated_at = at(updated);
        return e;
    }
    // Comes before conn so that the connection is closed first on destruction.
    test::DataDirEnv env;
    std::optional<Connection> conn;
};

TEST_F(Queries, ScopesAndOrders) {
    auto pinned = note("pinned", "2024-01-01T00:00:00Z");
    pinned.is_pinned = true;
    auto first = note("order1", "2024-01-01T00:00:00Z");
    first.note_order = 1;
    auto newer = note("newer", "2024-03-01T00:00:00Z");
    newer.note_order = 2;
    auto older = note("older", "2024-02-01T00:00:00Z");
    older.note_order = 2;
    auto archived = note("archived");
    archived.archived_at = at("2024-04-01T00:00:00Z");
    auto both = note("both");
    both.archived_at = at("2024-04-01T00:00:00Z");
    both.deleted_at = at("2024-04-02T00:00:00Z");
    auto trashed = note("trashed");
    trashed.deleted_at = at("2024-04-02T00:00:00Z");
    for (const auto& e : {pinned, first, newer, older, archived, both, trashed}) put(e);

    // Pins come first, then the lower note_order, then the later update. "newer" and "older" share
    // order 2, so March comes before February.
    const std::vector<std::string> active = {"pinned", "order1", "newer", "older"};
    EXPECT_EQ(ids(get_entries_by_type(db(), "note", std::nullopt, 100, 0)), active);
    // An unknown scope falls back to the active notes. Scope names are case-sensitive, so "Trash"
    // on the next line counts as unknown too.
    EXPECT_EQ(ids(get_entries_by_type(db(), "note", std::string("bogus"), 100, 0)), active);
    EXPECT_EQ(ids(get_entries_by_type(db(), "note", std::string("Trash"), 100, 0)), active);
    EXPECT_EQ(ids(get_entries_by_type(db(), "note", std::string("archived"), 100, 0)),
              std::vector<std::string>{"archived"});
    EXPECT_EQ(ids(get_entries_by_type(db(), "note", std::string("trash"), 100, 0)),
              (std::vector<std::string>{"both", "trashed"}));
    EXPECT_EQ(ids(get_entries_by_type(db(), "note", std::nullopt, 2, 1)),
              (std::vector<std::string>{"order1", "newer"}));

    auto counts = count_notes_by_scope(db());
    ASSERT_TRUE(counts);
    // The seven notes are counted once each, 4 + 1 + 2. The one that is both archived and deleted
    // belongs to the trash only.
    EXPECT_EQ(counts->active, 4);
    EXPECT_EQ(counts->archived, 1);
    EXPECT_EQ(counts->trash, 2);
}

TEST_F(Queries, TasksOrderIgnoresPinsAndSnippetsIgnoreScope) {
    auto t1 = sample_entry("t1", "task");
    t1.is_pinned = true;
    t1.note_order = 5;
    auto t2 = sample_entry("t2", "task");
    t2.note_order = 1;
    put(t1);
    put(t2);
    // The pinned t1 has order 5 and still comes after t2 with order 1.
    EXPECT_EQ(ids(get_entries_by_type(db(), "task", std::nullopt, 100, 0)),
              (std::vector<std::string>{"t2", "t1"}));

    auto s1 = sample_entry("s1", "snippet");
    s1.updated_at = at("2024-01-01T00:00:00Z");
    auto s2 = sample_entry("s2", "snippet");
    s2.updated_at = at("2024-02-01T00:00:00Z");
    s2.deleted_at = at("2024-02-02T00:00:00Z");
    put(s1);
    put(s2);
    // The live s1 is returned although the trash was asked for. Snippets come with the latest
    // update first.
    EXPECT_EQ(ids(get_entries_by_type(db(), "snippet", std::string("trash"), 500, 0)),
              (std::vector<std::string>{"s2", "s1"}));
}

TEST_F(Queries, ReminderList) {
    auto n_archived = note("n-archived");
    n_archived.reminder_at = at("2024-05-03T08:00:00Z");
    n_archived.archived_at = at("2024-05-01T00:00:00Z");
    auto n_trashed = note("n-trashed");
    n_trashed.reminder_at = at("2024-05-01T08:00:00Z");
    n_trashed.deleted_at = at("2024-05-01T00:00:00Z");
    auto t_both = sample_entry("t-both", "task");
    t_both.reminder_at = at("2024-05-02T08:00:00Z");
    t_both.due_date = at("2024-05-09T08:00:00Z");
    auto t_due_null_flag = sample_entry("t-due", "task");
    t_due_null_flag.due_date = at("2024-05-04T08:00:00Z");
    auto t_done = sample_entry("t-done", "task");
    t_done.due_date = at("2024-05-01T08:00:00Z");
    t_done.is_completed = true;
    auto t_archived = sample_entry("t-archived", "task");
    t_archived.due_date = at("2024-05-05T08:00:00Z");
    t_archived.is_completed = false;
    t_archived.archived_at = at("2024-05-01T00:00:00Z");
    for (const auto& e : {n_archived, n_trashed, t_both, t_due_null_flag, t_done, t_archived})
        put(e);
    // A comparison with NULL is neither true nor false in SQL, so a plain filter on the flag would
    // lose this row. An unset flag has to count as not completed.
    exec_sql(db(), "UPDATE entries SET is_completed = NULL WHERE id = 't-due'");
    // The reminder time decides the place, and the due date stands in when there is none: t-both
    // sorts by its reminder on 2 May, not its due date on 9 May. Archived entries stay in the
    // list, while trashed and completed ones drop out.
    EXPECT_EQ(ids(get_entries_with_reminder(db(), 200, 0)),
              (std::vector<std::string>{"t-both", "n-archived", "t-due", "t-archived"}));
}

TEST_F(Queries, RemindersOfOneDayCompareInstants) {
    // The local day 2024-05-02 in UTC+2 runs from 2024-05-01T22:00Z.
    const char* start = "2024-05-01T22:00:00.000Z";
    // The range is half open. A reminder exactly at the start belongs to the day and one exactly
    // at the end to the next. The bounds carry milliseconds and most reminders don't, so equal
    // instants can differ as text.
    const char* end = "2024-05-02T22:00:00.000Z";
    struct Case {
        const char* id;
        const char* reminder;
        bool in_day;
    };
    const Case cases[] = {
        {"midnight", "2024-05-01T22:00:00Z", true},
        {"late", "2024-05-02T21:59:59.999Z", true},
        {"next-midnight", "2024-05-02T22:00:00Z", false},
        {"before", "2024-05-01T21:59:59Z", false},
    };
    for (const auto& c : cases) {
        auto e = note(c.id);
        e.reminder_at = at(c.reminder);
        put(e);
    }
    // Its reminder falls inside the day, but the query returns notes only.
    auto task = sample_entry("task", "task");
    task.reminder_at = at("2024-05-02T10:00:00Z");
    put(task);
    auto got = ids(get_reminders_due_on(db(), start, end, 50));
    EXPECT_EQ(got, (std::vector<std::string>{"midnight", "late"}));
    EXPECT_EQ(ids(get_reminders_due_on(db(), start, end, 1)), std::vector<std::string>{"midnight"});
}

TEST_F(Queries, SearchMatchesTextLiterally) {
    struct Doc {
        const char* id;
        std::optional<std::string> title;
        const char* content;
    };
    const Doc docs[] = {
        {"fifty", "Sale", "now 50% off"},
        {"five-hundred", "Numbers", "500 items"},
        {"under", std::nullopt, "snake_case name"},
        {"underless", std::nullopt, "snakeXcase name"},
        {"slash", "C:\\temp", "path"},
        {"upper", "HELLO there", "x"},
    };
    for (const auto& d : docs) {
        auto e = note(d.id);
        e.title = d.title;
        e.content = d.content;
        put(e);
    }
    struct Case {
        std::optional<std::string> query;
        std::vector<std::string> expected;
    };
    // In a LIKE pattern, % and _ are wildcards. Unescaped, "50%" would also find "500 items", and
    // "_" would match any text with at least one character. The backslash has to match itself as
    // well, and letter case is ignored.
    const Case cases[] = {
        {"50%", {"fifty"}},
        {"_", {"under"}},
        {"\\", {"slash"}},
        {"hello", {"upper"}},
        {"case", {"under", "underless"}},
    };
    for (const auto& c : cases) {
        auto got = ids(search_notes(db(), c.query, std::nullopt, "active", 100, 0));
        // The notes share one update time, so the test sorts the ids instead of relying on their
        // order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << *c.query;
    }
    EXPECT_EQ(ids(search_notes(db(), std::nullopt, std::nullopt, "active", 100, 0)).size(), 6u);
}

TEST_F(Queries, LabelSearchIsExactAndSurvivesMalformedTags) {
    auto work = note("work");
    work.tags = {"work"};
    auto cap = note("Work");
    cap.tags = {"Work", "home"};
    auto broken = note("broken");
    auto archived = note("archived");
    archived.tags = {"old"};
    archived.archived_at = at("2024-01-01T00:00:00Z");
    auto trashed = note("trashed");
    trashed.tags = {"bin"};
    trashed.deleted_at = at("2024-01-01T00:00:00Z");
    for (const auto& e : {work, cap, broken, archived, trashed}) put(e);
    // Tags are a list in the model, so broken JSON can only be stored through SQL. One such row
    // must not make the label queries fail for the others.
    exec_sql(db(), "UPDATE entries SET tags = '[\"oops' WHERE id = 'broken'");

    EXPECT_EQ(ids(search_notes(db(), std::nullopt, std::string("Work"), "active", 100, 0)),
              std::vector<std::string>{"Work"});
    // An empty label means no filter: work, Work and broken are the three active notes.
    auto no_label = ids(search_notes(db(), std::nullopt, std::string(""), "active", 100, 0));
    EXPECT_EQ(no_label.size(), 3u);

    auto labels = get_note_labels(db(), std::nullopt);
    ASSERT_TRUE(labels) << labels.error().message();
    // Without a scope, only active notes supply labels. Capitals sort before small letters, so
    // "Work" and "work" stay two labels, with "home" between them.
    EXPECT_EQ(*labels, (std::vector<std::string>{"Work", "home", "work"}));
    auto all = get_note_labels(db(), std::string("all"));
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<std::string>{"Work", "bin", "home", "old", "work"}));
    auto trash = get_note_labels(db(), std::string("trash"));
    ASSERT_TRUE(trash);
    EXPECT_EQ(*trash, std::vector<std::string>{"bin"});
}

TEST_F(Queries, EmptyTrashDeletesTrashedNotesOnly) {
    // An empty trash is a success with count 0 and queues nothing for sync.
    auto empty = empty_trash(db());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM sync_pending_deletes"), 0);
    for (const char* id : {"a", "b", "c"}) {
        auto e = note(id);
        e.deleted_at = at("2024-01-01T00:00:00Z");
        put(e);
    }
    auto task = sample_entry("task", "task");
    task.deleted_at = at("2024-01-01T00:00:00Z");
    put(task);
    put(note("live"));
    auto n = empty_trash(db());
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM sync_pending_deletes"), 3);
    // The trashed task and the live note remain, each with its vector row, so the vector rows of
    // the three deleted notes are gone too.
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries"), 2);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries"), 2);
}

TEST_F(Queries, EmptyTrashIsAllOrNothing) {
    for (const char* id : {"a", "b"}) {
        auto e = note(id);
        e.deleted_at = at("2024-01-01T00:00:00Z");
        put(e);
    }
    exec_sql(db(),
             "CREATE TRIGGER stop_b BEFORE DELETE ON entries WHEN old.id = 'b' BEGIN "
             "SELECT RAISE(ABORT, 'stop'); END");
    // The trigger aborts the delete of b. Whatever was done for a by then must be undone, both the
    // removed row and the queued sync delete.
    ASSERT_FALSE(empty_trash(db()));
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries"), 2);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM sync_pending_deletes"), 0);
}

}  // namespace
}  // namespace orvel::db
