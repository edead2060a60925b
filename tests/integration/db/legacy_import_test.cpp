#include "history/legacy_import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "db/database.hpp"
#include "db/entries.hpp"
#include "history/legacy_crypto.hpp"
#include "peers/db_env.hpp"

namespace orvel::history {
namespace {

namespace fs = std::filesystem;
using test::count_sql;
using test::exec_sql;
using test::text_sql;

struct LegacyRowSpec {
    std::string id;
    std::string text;
    std::string created_at;
};

class LegacyImport : public ::testing::Test {
protected:
    fs::path file(const char* name) const { return env.dir() / name; }
    bool exists(const char* name) const { return fs::exists(file(name)); }

    LegacyKey make_key() {
        auto k = ensure_key();
        EXPECT_TRUE(k) << k.error().message();
        return *k;
    }
    void write_legacy(const std::vector<LegacyRowSpec>& rows, const LegacyKey& key) {
        auto conn = open_legacy_db();
        ASSERT_TRUE(conn) << conn.error().message();
        for (const auto& r : rows) {
            auto blob = encrypt(r.text, key);
            ASSERT_TRUE(blob);
            auto st = conn->prepare(
                "INSERT INTO history (id, text_blob, created_at, mode, language) VALUES (?1, ?2, "
                "?3, 'cloud', 'auto')");
            ASSERT_TRUE(st);
            st->bind(1, r.id).bind_blob(2, *blob).bind(3, r.created_at);
            ASSERT_TRUE(st->run());
        }
    }
    db::Connection data() {
        auto c = db::open_db();
        EXPECT_TRUE(c) << c.error().message();
        return std::move(*c);
    }
    test::DataDirEnv env;
};

TEST_F(LegacyImport, JsonGoesThroughBothStepsInOneStart) {
    test::write_file(file("history.json"),
                     R"({"entries":[{"text":"first words","created_at":"2024-05-01T12:00:00+02:00"},
                                    {"created_at":"2024-05-02T08:00:00Z","mode":"local"},
                                    "not an object"],
                         "version":2})");
    auto report = migrate_legacy_history();
    EXPECT_TRUE(report.json_imported);
    EXPECT_EQ(report.json_rows, 2u);
    EXPECT_TRUE(report.legacy_db_imported);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_FALSE(exists("history.json"));
    EXPECT_FALSE(exists("history.db"));
    EXPECT_FALSE(exists(".key"));

    auto conn = data();
    EXPECT_EQ(count_sql(conn,
                        "SELECT COUNT(*) FROM entries WHERE entry_type = 'history' AND "
                        "sync_status = 'pending' AND created_at = updated_at"),
              2);
    EXPECT_EQ(text_sql(conn, "SELECT created_at FROM entries WHERE content = 'first words'"),
              "2024-05-01T10:00:00+00:00");
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries WHERE content = ''"), 1);
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries WHERE length(id) = 36"), 2);
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM vec_entries"), 2);
}

TEST_F(LegacyImport, JsonRowDefaultsInTheLegacyTable) {
    test::write_file(file("history.json"),
                     R"({"entries":[{"id":"a","text":"x"},{"id":"a","text":"y"},{}]})");
    // Stop before the second step by making data.db unopenable.
    fs::create_directory(file("data.db"));
    auto report = migrate_legacy_history();
    EXPECT_TRUE(report.json_imported);
    EXPECT_FALSE(report.legacy_db_imported);
    auto legacy = open_legacy_db();
    ASSERT_TRUE(legacy);
    EXPECT_EQ(count_sql(*legacy, "SELECT COUNT(*) FROM history"), 3);
    // A repeated id keeps both dictations.
    EXPECT_EQ(count_sql(*legacy, "SELECT COUNT(*) FROM history WHERE id = 'a'"), 1);
    EXPECT_EQ(count_sql(*legacy,
                        "SELECT COUNT(*) FROM history WHERE mode = 'cloud' AND language "
                        "= 'auto' AND duration_ms IS NULL"),
              3);
    struct stat st {};
    ASSERT_EQ(::stat(file(".key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(file(".key")), 32u);
    EXPECT_TRUE(exists("history.db"));
}

TEST_F(LegacyImport, UnreadableJsonIsKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "{\"entries\": [ {\"text\": "},
        {"no entries", "{\"items\": []}"},
        {"entries not a list", "{\"entries\": {}}"},
    };
    for (const auto& [name, body] : cases) {
        test::DataDirEnv local;
        test::write_file(local.dir() / "history.json", body);
        auto report = migrate_legacy_history();
        EXPECT_FALSE(report.json_imported) << name;
        EXPECT_FALSE(report.problems.empty()) << name;
        EXPECT_EQ(test::read_file(local.dir() / "history.json"), body) << name;
    }
    // An empty list is a complete import of nothing.
    test::write_file(file("history.json"), R"({"entries": []})");
    auto report = migrate_legacy_history();
    EXPECT_TRUE(report.json_imported);
    EXPECT_FALSE(exists("history.json"));
}

TEST_F(LegacyImport, JsonWaitsBehindANonEmptyLegacyTable) {
    auto key = make_key();
    write_legacy({{"old", "from db", "2024-01-01T00:00:00+00:00"}}, key);
    test::write_file(file("history.json"), R"({"entries":[{"id":"j","text":"from json"}]})");
    auto report = migrate_legacy_history();
    EXPECT_TRUE(report.problems.empty());
    auto conn = data();
    // Both arrive in the same start; every source is gone.
    EXPECT_EQ(text_sql(conn, "SELECT content FROM entries WHERE id = 'old'"), "from db");
    EXPECT_EQ(text_sql(conn, "SELECT content FROM entries WHERE id = 'j'"), "from json");
    EXPECT_FALSE(exists("history.json"));
    EXPECT_FALSE(exists("history.db"));
    EXPECT_FALSE(exists(".key"));
}

// Rows that do not decrypt still come over, without their text: their date
// is the user's too. The old store and its key are kept aside under new
// names (their texts may open with a key that comes back), never read again,
// so an entry the user deletes later does not come back.
TEST_F(LegacyImport, UndecryptableRowsComeOverWithoutTextAndTheStoreIsKeptAside) {
    auto key = make_key();
    write_legacy({{"good", "hello", "2024-01-01T00:00:00+00:00"}}, key);
    {
        auto legacy = open_legacy_db();
        ASSERT_TRUE(legacy);
        auto good_blob = encrypt("tampered", key);
        ASSERT_TRUE(good_blob);
        good_blob->back() ^= 0x01;
        std::vector<std::uint8_t> short_blob(27, 0x00);
        for (auto [id, blob] :
             {std::pair{"tampered", *good_blob}, std::pair{"short", short_blob}}) {
            auto st = legacy->prepare(
                "INSERT INTO history (id, text_blob, created_at, mode, language) VALUES (?1, ?2, "
                "'2024-01-02T00:00:00+00:00', 'cloud', 'auto')");
            ASSERT_TRUE(st);
            st->bind(1, id).bind_blob(2, blob);
            ASSERT_TRUE(st->run());
        }
    }
    auto& logger = test::CapturingLogger::install();
    logger.clear();
    auto report = migrate_legacy_history();
    EXPECT_EQ(report.legacy_rows_imported, 3u);
    EXPECT_EQ(report.legacy_rows_undecryptable, 2u);
    EXPECT_TRUE(report.legacy_db_imported);
    EXPECT_FALSE(logger.matching("could not be decrypted").empty());
    auto conn = data();
    EXPECT_EQ(text_sql(conn, "SELECT content FROM entries WHERE id = 'good'"), "hello");
    EXPECT_EQ(count_sql(conn,
                        "SELECT COUNT(*) FROM entries WHERE id IN ('tampered', 'short') AND "
                        "content = '' AND entry_type = 'history' AND created_at = "
                        "'2024-01-02T00:00:00+00:00'"),
              2);

    // history.db and .key are gone from their places, kept together aside.
    EXPECT_FALSE(exists("history.db"));
    EXPECT_FALSE(exists(".key"));
    ASSERT_FALSE(report.legacy_db_kept_as.empty());
    ASSERT_FALSE(report.legacy_key_kept_as.empty());
    EXPECT_EQ(report.legacy_db_kept_as.parent_path(), env.dir());
    EXPECT_EQ(fs::file_size(report.legacy_key_kept_as), 32u);
    {
        auto kept = db::Connection::open(report.legacy_db_kept_as, SQLITE_OPEN_READONLY);
        ASSERT_TRUE(kept) << kept.error().message();
        EXPECT_EQ(count_sql(*kept, "SELECT COUNT(*) FROM history"), 3);
    }

    // The user deletes the entries, then every history entry: no later start
    // brings any back.
    auto deleted = db::delete_entry_with_options(conn, "good", true);
    ASSERT_TRUE(deleted && *deleted);
    auto second = migrate_legacy_history();
    EXPECT_FALSE(second.legacy_db_found);
    exec_sql(conn, "DELETE FROM entries");
    auto third = migrate_legacy_history();
    EXPECT_FALSE(third.legacy_db_found);
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries"), 0);
    EXPECT_TRUE(fs::exists(report.legacy_db_kept_as));
}

// A key file of the wrong size is never replaced: the rows come over without
// their text and the file is kept aside with the store, byte for byte. The
// history.json that waited behind the store still arrives in the same start.
TEST_F(LegacyImport, WrongSizeKeyIsNeverReplaced) {
    auto key = make_key();
    write_legacy({{"a", "secret", "2024-01-01T00:00:00+00:00"}}, key);
    const std::string short_key(31, 'k');
    test::write_file(file(".key"), short_key);
    test::write_file(file("history.json"), R"({"entries":[{"id":"w","text":"waiting"}]})");
    auto report = migrate_legacy_history();
    EXPECT_EQ(report.legacy_rows_undecryptable, 1u);
    ASSERT_FALSE(report.legacy_key_kept_as.empty());
    EXPECT_EQ(test::read_file(report.legacy_key_kept_as), short_key);
    EXPECT_TRUE(report.json_imported);
    auto conn = data();
    EXPECT_EQ(text_sql(conn, "SELECT content FROM entries WHERE id = 'a'"), "");
    EXPECT_EQ(text_sql(conn, "SELECT content FROM entries WHERE id = 'w'"), "waiting");
    EXPECT_FALSE(exists("history.json"));
    EXPECT_FALSE(exists("history.db"));
    EXPECT_FALSE(exists(".key"));
    auto decrypt_short = decrypt(std::vector<std::uint8_t>(40, 1),
                                 std::vector<std::uint8_t>(short_key.begin(), short_key.end()));
    EXPECT_FALSE(decrypt_short);
}

// Once data.db has history of its own, the old store is imported by no
// start: it stays in place, and a history.json behind it stays too.
TEST_F(LegacyImport, ADataDbWithHistoryOfItsOwnKeepsTheOldStoresInPlace) {
    auto key = make_key();
    write_legacy({{"old", "from db", "2024-01-01T00:00:00+00:00"}}, key);
    test::write_file(file("history.json"), R"({"entries":[{"id":"j","text":"from json"}]})");
    {
        auto conn = data();
        ASSERT_TRUE(db::create_entry(conn, test::sample_entry("new", "history")));
    }
    for (int start = 0; start < 2; ++start) {
        auto report = migrate_legacy_history();
        EXPECT_FALSE(report.legacy_db_imported) << start;
        EXPECT_FALSE(report.json_imported) << start;
        EXPECT_TRUE(exists("history.db")) << start;
        EXPECT_TRUE(exists("history.json")) << start;
        EXPECT_TRUE(exists(".key")) << start;
        auto conn = data();
        EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'"), 1)
            << start;
    }
}

// The key is 32 bytes; what stands in its place is refused unread: a FIFO
// held the start for good, a link to the zero device took 2 GB in seconds, a
// sparse file of 1.5 GiB 28 s and 2.28 GB.
TEST_F(LegacyImport, AKeyThatIsNoSmallFileIsRefusedUnread) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> place;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to the zero device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"sparse gigabytes",
         [](const fs::path& p) {
             test::write_file(p, "");
             fs::resize_file(p, 3u << 29);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = make_key();
        write_legacy({{"kept", "hello", "2024-01-01T00:00:00+00:00"}}, key);
        fs::remove(file(".key"));
        c.place(file(".key"));
        auto report = migrate_legacy_history();
        // The row comes over without its text; the old store and what stood
        // for its key are kept aside together, not deleted.
        EXPECT_EQ(report.legacy_rows_imported, 1u);
        EXPECT_EQ(report.legacy_rows_undecryptable, 1u);
        ASSERT_FALSE(report.legacy_db_kept_as.empty());
        EXPECT_TRUE(fs::exists(report.legacy_db_kept_as));
        ASSERT_FALSE(report.legacy_key_kept_as.empty());
        EXPECT_TRUE(fs::exists(fs::symlink_status(report.legacy_key_kept_as)));
        ASSERT_FALSE(report.problems.empty());
        EXPECT_NE(report.problems.back().find(".key"), std::string::npos) << report.problems.back();
        fs::remove(report.legacy_key_kept_as);
        fs::remove(report.legacy_db_kept_as);
        auto conn = data();
        ASSERT_TRUE(conn.exec("DELETE FROM entries"));
    }
}

TEST_F(LegacyImport, DecryptErrors) {
    auto key = make_key();
    auto blob = encrypt("text", key);
    ASSERT_TRUE(blob);
    auto ok = decrypt(*blob, key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "text");
    auto tooshort = decrypt(std::vector<std::uint8_t>(27, 0), key);
    ASSERT_FALSE(tooshort);
    EXPECT_EQ(tooshort.error().message(), "Blob too short");
    blob->back() ^= 0xFF;
    auto bad = decrypt(*blob, key);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Decrypt failed");
}

// The second step takes all of its rows or none: an import that fails on
// its last row leaves data.db as empty of history as it was, so the next
// start imports them all.
TEST_F(LegacyImport, InterruptedImportIsRetried) {
    auto key = make_key();
    write_legacy({{"a", "one", "2024-01-01T00:00:00+00:00"},
                  {"b", "two", "2024-01-02T00:00:00+00:00"},
                  {"c", "three", "2024-01-03T00:00:00+00:00"}},
                 key);
    {
        auto conn = data();
        exec_sql(conn,
                 "CREATE TRIGGER fail_c BEFORE INSERT ON entries WHEN new.id = 'c' BEGIN "
                 "SELECT RAISE(ABORT, 'disk full'); END");
    }
    auto failed = migrate_legacy_history();
    EXPECT_FALSE(failed.legacy_db_imported);
    {
        auto conn = data();
        EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries"), 0);  // nothing half-done
        exec_sql(conn, "DROP TRIGGER fail_c");
    }
    EXPECT_TRUE(exists("history.db"));
    auto retried = migrate_legacy_history();
    EXPECT_TRUE(retried.legacy_db_imported);
    EXPECT_EQ(retried.legacy_rows_imported, 3u);
    auto conn = data();
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'"), 3);
    EXPECT_FALSE(exists("history.db"));
    EXPECT_FALSE(exists(".key"));
}

// A first step that fails (here the old store refuses every insert) ends the
// migration for this start: the second step does not run, history.json and
// the store stay, and the next start that can write them carries them over.
TEST_F(LegacyImport, AFailedFirstStepLeavesTheSecondForTheNextStart) {
    {
        auto legacy = open_legacy_db();
        ASSERT_TRUE(legacy);
        exec_sql(*legacy,
                 "CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN "
                 "SELECT RAISE(ABORT, 'disk full'); END");
    }
    test::write_file(file("history.json"), R"({"entries":[{"id":"j","text":"from json"}]})");
    auto failed = migrate_legacy_history();
    EXPECT_FALSE(failed.json_imported);
    EXPECT_FALSE(failed.legacy_db_found);
    EXPECT_FALSE(failed.problems.empty());
    EXPECT_TRUE(exists("history.json"));
    EXPECT_TRUE(exists("history.db"));
    {
        auto legacy = open_legacy_db();
        ASSERT_TRUE(legacy);
        exec_sql(*legacy, "DROP TRIGGER refuse");
    }
    auto retried = migrate_legacy_history();
    EXPECT_TRUE(retried.json_imported);
    EXPECT_TRUE(retried.legacy_db_imported);
    auto conn = data();
    EXPECT_EQ(text_sql(conn, "SELECT content FROM entries WHERE id = 'j'"), "from json");
    EXPECT_FALSE(exists("history.json"));
    EXPECT_FALSE(exists("history.db"));
}

TEST_F(LegacyImport, NothingToDo) {
    auto report = migrate_legacy_history();
    EXPECT_FALSE(report.json_found);
    EXPECT_FALSE(report.legacy_db_found);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_FALSE(exists(".key"));
    EXPECT_FALSE(exists("history.db"));
}

}  // namespace
}  // namespace orvel::history
