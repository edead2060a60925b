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

TEST_F(LegacyImport, UndecryptableRowsKeepTheSources) {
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
    EXPECT_EQ(report.legacy_rows_imported, 1u);
    EXPECT_EQ(report.legacy_rows_undecryptable, 2u);
    EXPECT_FALSE(report.legacy_db_imported);
    EXPECT_TRUE(exists("history.db"));
    EXPECT_EQ(fs::file_size(file(".key")), 32u);
    EXPECT_FALSE(logger.matching("could not be decrypted").empty());
    auto conn = data();
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries"), 1);

    // Only the rows that did not decrypt stay in the old store.
    {
        auto legacy = open_legacy_db();
        ASSERT_TRUE(legacy);
        EXPECT_EQ(count_sql(*legacy, "SELECT COUNT(*) FROM history"), 2);
        EXPECT_EQ(count_sql(*legacy, "SELECT COUNT(*) FROM history WHERE id = 'good'"), 0);
    }

    // The user deletes the imported entry: a second start neither brings it
    // back nor imports anything twice, and still keeps the sources.
    auto deleted = db::delete_entry_with_options(conn, "good", true);
    ASSERT_TRUE(deleted && *deleted);
    auto second = migrate_legacy_history();
    EXPECT_EQ(second.legacy_rows_imported, 0u);
    EXPECT_EQ(second.legacy_rows_undecryptable, 2u);
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries"), 0);
    EXPECT_TRUE(exists("history.db"));
    EXPECT_TRUE(exists(".key"));
}

TEST_F(LegacyImport, WrongSizeKeyIsNeverReplaced) {
    auto key = make_key();
    write_legacy({{"a", "secret", "2024-01-01T00:00:00+00:00"}}, key);
    const std::string short_key(31, 'k');
    test::write_file(file(".key"), short_key);
    test::write_file(file("history.json"), R"({"entries":[{"text":"waiting"}]})");
    auto report = migrate_legacy_history();
    EXPECT_FALSE(report.legacy_db_imported);
    EXPECT_EQ(report.legacy_rows_undecryptable, 1u);
    EXPECT_EQ(test::read_file(file(".key")), short_key);
    EXPECT_TRUE(exists("history.db"));
    EXPECT_TRUE(exists("history.json"));
    auto decrypt_short = decrypt(std::vector<std::uint8_t>(40, 1),
                                 std::vector<std::uint8_t>(short_key.begin(), short_key.end()));
    EXPECT_FALSE(decrypt_short);
}

// The key is 32 bytes; what stands in its place is refused unread: a FIFO
// held the start for good, a link to the zero device took 2 GB in seconds, a
// sparse file of 1.5 GiB 28 s and 2.28 GB. The old store stays for the key.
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
        EXPECT_EQ(report.legacy_rows_imported, 0u);
        EXPECT_EQ(report.legacy_rows_undecryptable, 1u);
        EXPECT_TRUE(exists("history.db"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(file(".key"))));
        ASSERT_FALSE(report.problems.empty());
        EXPECT_NE(report.problems.back().find(".key"), std::string::npos) << report.problems.back();
        fs::remove(file(".key"));
        fs::remove(file("history.db"));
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
        // Meanwhile the user dictated: a history row that is not from the old store.
        ASSERT_TRUE(db::create_entry(conn, test::sample_entry("new", "history")));
        // And a run of an older version had already moved one row.
        auto e = test::sample_entry("a", "history");
        e.content = "one";
        ASSERT_TRUE(db::create_entry(conn, e));
    }
    EXPECT_TRUE(exists("history.db"));
    auto retried = migrate_legacy_history();
    EXPECT_TRUE(retried.legacy_db_imported);
    EXPECT_EQ(retried.legacy_rows_imported, 2u);
    auto conn = data();
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'"), 4);
    EXPECT_FALSE(exists("history.db"));
    EXPECT_FALSE(exists(".key"));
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
