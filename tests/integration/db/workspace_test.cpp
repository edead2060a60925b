/*
 * Exercises the dictionary, application cache, snippet migration and task-to-note conversion
 * against a real database opened afresh for the fixture's tests. The Workspace fixture holds that
 * connection; tests act through the public functions, then read tables back with raw SQL to see
 * what was stored. Raw SQL also sets up states the functions refuse or cannot produce, such as a
 * stored product name or an insert that fails midway. The key and conversion tests need no
 * database and run without the fixture.
 */
#include <gtest/gtest.h>

#include "db/applications.hpp"
#include "db/database.hpp"
#include "db/dictionary.hpp"
#include "db/entries.hpp"
#include "db/workspace_migrations.hpp"
#include "peers/db_env.hpp"

namespace orvel::db {
namespace {

using test::count_sql;
using test::exec_sql;
using test::text_sql;

class Workspace : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = open_db();
        // A fatal failure here makes GoogleTest skip the test body, so db() never dereferences an
        // empty optional.
        ASSERT_TRUE(c) << c.error().message();
        conn.emplace(std::move(*c));
    }
    Connection& db() { return *conn; }
    // Declared before conn on purpose: it is constructed before SetUp opens the database, and, as
    // members are destroyed in reverse order, it outlives the connection.
    test::DataDirEnv env;
    std::optional<Connection> conn;
};

std::vector<std::string> terms(Connection& c) {
    auto list = get_dictionary_entries(c);
    // ASSERT_TRUE would not compile in a function that returns a value, so a failed listing is
    // recorded here and yields an empty vector.
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    if (list)
        for (const auto& e : *list) out.push_back(e.term);
    return out;
}

TEST_F(Workspace, DictionaryDuplicatesAndProductName) {
    struct Case {
        const char* term;
        bool taken;
    };
    auto hello = add_dictionary_entry(db(), "hello");
    ASSERT_TRUE(hello);
    // The product name is matched after trimming and ignoring case, so " ORVEL " is taken.
    // Ordinary terms are not trimmed: "hello " stays free although "hello" exists.
    const Case cases[] = {{"Hello", true}, {"HELLO", true},  {"orvel", true},   {" ORVEL ", true},
                          {"Orvel", true}, {"Ärger", false}, {"hello ", false}, {"world", false}};
    for (const auto& c : cases) {
        auto r = is_dictionary_term_taken(db(), c.term, std::nullopt);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.taken) << c.term;
    }
    auto dup = add_dictionary_entry(db(), "Hello");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "That word or phrase is already in your dictionary");
    for (const char* own : {"Orvel", " ORVEL "}) {
        auto refused = add_dictionary_entry(db(), own);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), DICTIONARY_PRODUCT_NAME_MSG) << own;
    }
    ASSERT_TRUE(add_dictionary_entry(db(), "ärger"));
    ASSERT_TRUE(add_dictionary_entry(db(), "Ärger"));  // case folding is ASCII only

    // After a delete the term may come back as a new row; the old row stays.
    ASSERT_TRUE(delete_dictionary_entry(db(), *hello));
    auto again = add_dictionary_entry(db(), "Hello");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *hello);
    // Four rows: the deleted "hello", "ärger", "Ärger" and the new "Hello".
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM dictionary"), 4);
}

TEST_F(Workspace, DictionaryListingRenameDeleteAndSyncRows) {
    auto empty = get_dictionary_entries(db());
    ASSERT_TRUE(empty);
    EXPECT_EQ(nlohmann::ordered_json(nlohmann::ordered_json::array()).dump(), "[]");
    EXPECT_TRUE(empty->empty());

    // Inserted directly because add_dictionary_entry refuses the product name. The 'brand' row
    // must be hidden from the listing, and both rows are already 'synced', so neither may show up
    // in the push below.
    exec_sql(db(),
             "INSERT INTO dictionary (id, term, created_at, updated_at, sync_status) VALUES "
             "('old', 'Zebra', '2020-01-01T00:00:00+00:00', '2020-01-01T00:00:00+00:00', "
             "'synced'), ('brand', ' orvel ', '2020-01-02T00:00:00+00:00', "
             "'2020-01-02T00:00:00+00:00', 'synced')");
    auto a = add_dictionary_entry(db(), "alpha");
    auto b = add_dictionary_entry(db(), "beta");
    ASSERT_TRUE(a && b);
    // A case-insensitive alphabetical order would put "Zebra" last.
    EXPECT_EQ(terms(db()), (std::vector<std::string>{"Zebra", "alpha", "beta"}));

    // The duplicate check must leave out the row being renamed, or "alpha" would clash with its
    // own new spelling.
    EXPECT_TRUE(update_dictionary_entry(db(), *a, "Alpha"));  // case only: same row
    auto clash = update_dictionary_entry(db(), *a, "BETA");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message(), "That word or phrase is already in your dictionary");

    ASSERT_TRUE(delete_dictionary_entry(db(), *b));
    auto twice = delete_dictionary_entry(db(), *b);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "Dictionary entry not found");
    auto renamed_deleted = update_dictionary_entry(db(), *b, "gamma");
    ASSERT_FALSE(renamed_deleted);
    EXPECT_EQ(renamed_deleted.error().message(), "Dictionary entry not found");

    // Of four stored rows two are pushed: the renamed one and the deleted one. The deleted row has
    // to stay in the table with deleted_at set, since that is how the deletion gets into the push.
    auto push = list_dictionary_for_sync_push(db());
    ASSERT_TRUE(push);
    ASSERT_EQ(push->size(), 2u);
    for (const auto& row : *push) {
        EXPECT_TRUE(row.id == *a || row.id == *b);
        EXPECT_EQ(row.deleted_at.has_value(), row.id == *b);
    }
    auto json = to_json(DictionaryEntry{"i", "t", "c"});
    // Comparing the dumped text fixes the key order as well as the values.
    EXPECT_EQ(json.dump(), R"({"id":"i","term":"t","created_at":"c"})");
}

TEST_F(Workspace, ApplicationCacheKeysAndResolution) {
    int calls = 0;
    // Counts its calls so that the test can tell a cache hit from a fresh resolution. It matches
    // the exact text, so "firefox" alone would not resolve.
    const AppResolver names = [&](const std::string& text) -> std::optional<ResolvedApp> {
        ++calls;
        if (text == "/usr/bin/Firefox") return ResolvedApp{"Firefox Web", IconPng{1, 2, 3}};
        return std::nullopt;
    };
    auto first = get_or_resolve_application(db(), "/usr/bin/Firefox",
                                            std::string("/usr/bin/Firefox"), names);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->display_name, "Firefox Web");
    EXPECT_EQ(first->icon_png, (IconPng{1, 2, 3}));
    auto second = get_or_resolve_application(db(), "firefox", std::nullopt, names);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->display_name, "Firefox Web");
    // The full path and the bare "firefox" share one cache key, so the second lookup finds the
    // stored row and never asks the resolver.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM applications"), 1);

    // Nothing resolves: the readable process name, no icon, cached.
    auto fallback = get_or_resolve_application(db(), "my_app-beta", std::string("  "), names);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->display_name, "My App Beta");
    EXPECT_FALSE(fallback->icon_png);
    auto cached = get_or_resolve_application(db(), "MY_APP-BETA", std::nullopt, names);
    ASSERT_TRUE(cached);
    EXPECT_FALSE(cached->icon_png);
    // One call for Firefox and two more across both lookups of my_app-beta. The missing icon is a
    // cached answer too.
    EXPECT_EQ(calls, 3);

    auto blank = get_or_resolve_application(db(), "", std::nullopt, names);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->display_name, "");
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM applications WHERE process_name = ''"), 1);

    // Without a resolver (no desktop entries known) a miss is still named.
    auto unresolved = get_or_resolve_application(db(), "/opt/Tool/tool_x", std::nullopt, {});
    ASSERT_TRUE(unresolved);
    // The name comes from the last path component: "tool_x" has its underscore turned into a space
    // and each word capitalised.
    EXPECT_EQ(unresolved->display_name, "Tool X");
}

TEST(ApplicationKey, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/Firefox", "firefox"},
        {"code/", "code"},
        {"", ""},
        {"/", "/"},
        {"a/..", "a/.."},
        {"ÉDITEUR", "éditeur"},
        {"tool.exe", "tool.exe"},
    };
    // The key is the lowercased last path component, with a trailing slash ignored. Inputs with no
    // such component, "/" and "a/..", are kept whole. Unlike dictionary terms, non-ASCII letters
    // are lowercased too.
    for (const auto& [in, out] : cases) EXPECT_EQ(application_key(in), out) << in;
}

TEST_F(Workspace, SnippetMoveHappensOnceInOneTransaction) {
    auto& logger = test::CapturingLogger::install();
    logger.clear();
    // An empty list reports false and must not count as the one move, because the next call still
    // has to migrate.
    auto none = migrate_snippets_from_config({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto moved = migrate_snippets_from_config({{"sig", "Best regards"}, {"addr", "1 Main St"}});
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_TRUE(*moved);
    EXPECT_EQ(count_sql(db(),
                        "SELECT COUNT(*) FROM entries WHERE entry_type = 'snippet' AND "
                        "sync_status = 'pending' AND created_at = updated_at"),
              2);
    // All snippets of one move share a single timestamp.
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(DISTINCT created_at) FROM entries"), 1);
    EXPECT_EQ(text_sql(db(), "SELECT content FROM entries WHERE title = 'sig'"), "Best regards");
    // Each migrated snippet also gets its vector row, so this test needs the vector extension
    // loaded.
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM vec_entries"), 2);
    auto lines = logger.matching("Migrated 2 snippets from config to DB");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "orvel_voice::db");

    // A different snippet is offered, so the refusal cannot come from a duplicate title.
    auto again = migrate_snippets_from_config({{"x", "y"}});
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries"), 2);
}

TEST_F(Workspace, FailedSnippetMoveStoresNothingSoItIsRetried) {
    // The trigger fires after "first" has gone in. ABORT undoes only the failing statement, so a
    // count of 0 shows that the whole transaction was rolled back.
    exec_sql(db(),
             "CREATE TRIGGER no_second AFTER INSERT ON entries WHEN new.title = 'second' BEGIN "
             "SELECT RAISE(ABORT, 'disk trouble'); END");
    auto failed = migrate_snippets_from_config({{"first", "1"}, {"second", "2"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries"), 0);
    exec_sql(db(), "DROP TRIGGER no_second");
    auto retried = migrate_snippets_from_config({{"first", "1"}, {"second", "2"}});
    ASSERT_TRUE(retried && *retried);
    EXPECT_EQ(count_sql(db(), "SELECT COUNT(*) FROM entries"), 2);
}

TEST(TaskToNote, Conversions) {
    auto task = test::sample_entry("t", "task");
    task.priority = 3;
    // The tag and the title prefix are already there, so the conversion has to leave one of each
    // instead of adding a second.
    task.tags = {"priority-3"};
    task.is_completed = true;
    task.title = "[completed] Done already";
    task.sync_status = "synced";
    task.content = "body";
    task.subtasks = std::vector<models::Subtask>{{"first", true}, {"second", false}};
    task.due_date = *parse_rfc3339("2024-01-01T00:00:00Z");
    auto converted = task;
    normalize_task_entry_to_note(converted);
    EXPECT_EQ(converted.entry_type, "note");
    EXPECT_EQ(converted.tags, std::vector<std::string>{"priority-3"});
    EXPECT_EQ(converted.title, "[completed] Done already");
    // Subtasks become a Markdown checklist after the body, with [x] for a completed one.
    EXPECT_EQ(converted.content, "body\n\n## Subtasks\n- [x] first\n- [ ] second\n");
    EXPECT_FALSE(converted.priority);
    EXPECT_FALSE(converted.is_completed);
    EXPECT_FALSE(converted.subtasks);
    EXPECT_EQ(converted.sync_status, "pending");
    EXPECT_EQ(converted.due_date, task.due_date);
    // Only sync_status marks the change; updated_at keeps the task's own time.
    EXPECT_EQ(converted.updated_at, task.updated_at);

    auto plain = test::sample_entry("p", "task");
    // Priority 0 gives no tag, and a present but empty subtask list adds no heading to the
    // content.
    plain.priority = 0;
    plain.subtasks = std::vector<models::Subtask>{};
    plain.is_completed = true;  // no title: stays without one
    normalize_task_entry_to_note(plain);
    EXPECT_TRUE(plain.tags.empty());
    EXPECT_EQ(plain.content, "content of p");
    EXPECT_FALSE(plain.title);

    auto note = test::sample_entry("n", "note");
    note.sync_status = "synced";
    note.priority = 2;
    auto same = note;
    normalize_task_entry_to_note(same);
    // An entry that is not a task passes through untouched, even with a priority set and a
    // 'synced' status.
    EXPECT_EQ(same, note);
}

}  // namespace
}  // namespace orvel::db
