/*
 * Drives the background log writer against real database files. Rows go in through
 * send_db_log_row, flush_db_logs waits for them, and the tests read the logs table back over a
 * connection of their own. The writer's progress is seen through db_log_writer_stats, whose
 * counters are compared as differences between two readings. To stall the writer, a test opens
 * another connection and holds SQLite's write lock with BEGIN IMMEDIATE until it commits or rolls
 * back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/rfc3339.hpp"
#include "common/uuid.hpp"
#include "db/database.hpp"
#include "logger/db_log_writer.hpp"
#include "peers/db_env.hpp"

namespace orvel::app_log {
namespace {

using namespace std::chrono_literals;
using test::count_sql;

DbLogRow row(int n, std::uint32_t limit = 2000) {
    DbLogRow r;
    r.id = new_uuid_v4();
    r.level = "INFO";
    r.message = "line " + std::to_string(n);
    r.module = "orvel_voice::test";
    r.timestamp = format_rfc3339(*parse_rfc3339("2024-01-01T00:00:00Z") + std::chrono::seconds(n));
    r.max_records = limit;
    return r;
}

// A failed prepare records a failure and gives an empty list. A step that fails ends the loop just
// as the last row does, so it shows up as a list that is too short.
std::vector<std::string> messages(db::Connection& conn) {
    std::vector<std::string> out;
    auto st = conn.prepare("SELECT message FROM logs ORDER BY timestamp ASC");
    EXPECT_TRUE(st);
    while (st) {
        auto r = st->step();
        if (!r || !*r) break;
        out.push_back(st->text(0));
    }
    return out;
}

// Polls every 5 ms, so the condition runs many times and must bear repeating. The last call after
// the deadline catches a condition that came true during the final sleep.
template <class F>
bool wait_until(F cond, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

class LogWriter : public ::testing::Test {
protected:
    void SetUp() override {
        flush_db_logs();  // rows of an earlier test in this process are out
        auto c = db::open_db();
        ASSERT_TRUE(c) << c.error().message();
        conn.emplace(std::move(*c));
    }
    // Declared before conn, so it is destroyed after it: the connection closes while the
    // environment still stands.
    test::DataDirEnv env;
    std::optional<db::Connection> conn;
};

TEST_F(LogWriter, WritesRowsInOrderAndFlushWaitsForThem) {
    for (int i = 0; i < 5; ++i) send_db_log_row(row(i));
    flush_db_logs();
    EXPECT_EQ(messages(*conn),
              (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
    EXPECT_EQ(test::text_sql(*conn, "SELECT module FROM logs LIMIT 1"), "orvel_voice::test");
    EXPECT_EQ(test::text_sql(*conn, "SELECT level FROM logs LIMIT 1"), "INFO");
}

TEST_F(LogWriter, BurstDuringABatchBecomesTheNextSingleBatch) {
    auto holder = db::open_db();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    const auto before = db_log_writer_stats();
    send_db_log_row(row(0));
    // Once the batch count has risen, row 0 is in a batch of its own. Without this wait, some of
    // the next fifty rows could join it and the counts below would vary.
    ASSERT_TRUE(wait_until([&] { return db_log_writer_stats().batches == before.batches + 1; }));
    std::this_thread::sleep_for(50ms);  // the writer now waits for the lock
    for (int i = 1; i <= 50; ++i) send_db_log_row(row(i));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(holder->exec("COMMIT"));
    flush_db_logs();
    const auto after = db_log_writer_stats();
    // Row 0 is one batch and rows 1 to 50 are the other, each with one connection. The pauses
    // above add up to about 250 ms, well inside the writer's busy time-out, so no batch is
    // dropped.
    EXPECT_EQ(after.batches - before.batches, 2u);
    EXPECT_EQ(after.connections_opened - before.connections_opened, 2u);
    auto got = messages(*conn);
    ASSERT_EQ(got.size(), 51u);
    for (int i = 0; i <= 50; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], "line " + std::to_string(i));
}

TEST_F(LogWriter, FlushOnlyPassOpensNoConnection) {
    const auto before = db_log_writer_stats();
    flush_db_logs();
    flush_db_logs();
    const auto after = db_log_writer_stats();
    EXPECT_EQ(after.connections_opened, before.connections_opened);
    EXPECT_GE(after.passes - before.passes, 1u);
}

// The outcome doesn't depend on how the rows split into batches, because the last prune uses the
// last row's limit. In "mixed limits" rows 0 to 4 end with limit 3, which leaves 2, 3 and 4. In
// "lowered limit" row 6 arrives with limit 2, which leaves 5 and 6.
TEST_F(LogWriter, LimitOfTheBatchsLastRowPrunesOldestFirst) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> first_batch;   // limits of the rows sent first
        std::vector<std::uint32_t> second_batch;  // then these, after a flush
        std::vector<std::string> remaining;
    };
    const std::vector<Case> cases = {
        {"mixed limits", {}, {5, 5, 5, 5, 3}, {"line 2", "line 3", "line 4"}},
        {"limit zero", {}, {0, 0}, {}},
        {"lowered limit", {100, 100, 100, 100, 100, 100}, {2}, {"line 5", "line 6"}},
    };
    for (const auto& c : cases) {
        // The cases share one database and n restarts at 0, so rows left from the case before
        // would spoil the comparison.
        test::exec_sql(*conn, "DELETE FROM logs");
        int n = 0;
        for (auto limit : c.first_batch) send_db_log_row(row(n++, limit));
        flush_db_logs();
        for (auto limit : c.second_batch) send_db_log_row(row(n++, limit));
        flush_db_logs();
        EXPECT_EQ(messages(*conn), c.remaining) << c.name;
    }
}

// The rows are inserted directly, so the writer's own pruning plays no part. A limit above the row
// count removes nothing.
TEST_F(LogWriter, PruneAloneKeepsTheNewest) {
    for (int i = 0; i < 4; ++i) {
        auto r = row(i);
        auto st = conn->prepare(
            "INSERT INTO logs (id, level, message, module, timestamp) VALUES (?1, ?2, ?3, ?4, ?5)");
        ASSERT_TRUE(st);
        st->bind(1, r.id)
            .bind(2, r.level)
            .bind(3, r.message)
            .bind(4, r.module)
            .bind(5, r.timestamp);
        ASSERT_TRUE(st->run());
    }
    prune_logs_table(*conn, 10);
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM logs"), 4);
    prune_logs_table(*conn, 1);
    EXPECT_EQ(messages(*conn), std::vector<std::string>{"line 3"});
}

TEST(LogWriterUnopenable, DropsRowsAndFlushesPromptly) {
    // A plain test without the fixture, whose SetUp insists on a database that opens.
    test::TempDir tmp;
    // The data directory is a plain file: data.db can never be opened.
    test::write_file(tmp / "not-a-dir", "x");
    ::setenv("ORVEL_CONFIG_DIR", (tmp / "not-a-dir").c_str(), 1);
    const auto before = db_log_writer_stats();
    for (int i = 0; i < 3; ++i) send_db_log_row(row(i));
    auto start = std::chrono::steady_clock::now();
    // The variable is unset only after this returns, so the writer meets the three rows while the
    // path is still unusable.
    flush_db_logs();
    auto took = std::chrono::steady_clock::now() - start;
    ::unsetenv("ORVEL_CONFIG_DIR");
    const auto after = db_log_writer_stats();
    EXPECT_EQ(after.rows_dropped - before.rows_dropped, 3u);
    EXPECT_EQ(after.rows_written, before.rows_written);
    EXPECT_LT(took, 2s);  // answered by the writer, not by the time-out
}

TEST_F(LogWriter, FlushGivesUpAfterTwoSecondsWhileTheWriterIsBlocked) {
    auto holder = db::open_db();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    const auto before = db_log_writer_stats();
    send_db_log_row(row(0));
    ASSERT_TRUE(wait_until([&] { return db_log_writer_stats().batches == before.batches + 1; }));
    // This flush sits behind the blocked batch and a second blocked batch.
    send_db_log_row(row(1));
    auto start = std::chrono::steady_clock::now();
    flush_db_logs();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4000ms);
    ASSERT_TRUE(holder->exec("ROLLBACK"));
    // Each flush can give up after two seconds, so two of them give the writer up to about four to
    // drain before the fixture goes.
    flush_db_logs();
    flush_db_logs();
}

TEST_F(LogWriter, LockHeldPastTheBusyTimeoutCostsOneBatchNotOneWaitPerRow) {
    auto holder = db::open_db();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    const auto before = db_log_writer_stats();
    send_db_log_row(row(0));
    ASSERT_TRUE(wait_until([&] { return db_log_writer_stats().batches == before.batches + 1; }));
    // The next batch: twenty rows that wait behind the blocked one.
    for (int i = 1; i <= 20; ++i) send_db_log_row(row(i));
    // Long enough for both batches to give up (2.5 s busy time-out each).
    std::this_thread::sleep_for(8s);
    // Two batches at 2.5 s each are done after about 5 s, so at 8 s the lock is released with
    // neither still waiting. Twenty separate waits would have taken 50 s.
    ASSERT_TRUE(holder->exec("COMMIT"));
    // Had each row waited out the time-out on its own, the writer would still
    // be busy with the second batch for most of a minute.
    send_db_log_row(row(100));
    flush_db_logs();
    EXPECT_TRUE(wait_until([&] { return !messages(*conn).empty(); }, 10000ms));
    // Rows 0 to 20 were given up with their batches and are not retried later.
    EXPECT_EQ(messages(*conn), std::vector<std::string>{"line 100"});
}

TEST_F(LogWriter, TenThousandLinesFromSeveralThreadsAllArriveInOrder) {
    constexpr int kThreads = 4, kPerThread = 2500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto r = row(t * kPerThread + i, 20000);
                r.module = "orvel_voice::sender" + std::to_string(t);
                send_db_log_row(std::move(r));
            }
        });
    }
    for (auto& s : senders) s.join();
    flush_db_logs();
    ASSERT_TRUE(wait_until(
        [&] { return count_sql(*conn, "SELECT COUNT(*) FROM logs") == kThreads * kPerThread; },
        30000ms));
    // Each sender's lines keep their order (their timestamps rise with it).
    for (int t = 0; t < kThreads; ++t) {
        // The rowid follows the order of insertion, which timestamps would hide. Senders may
        // interleave, so each is checked alone.
        auto st = conn->prepare("SELECT message FROM logs WHERE module = ?1 ORDER BY rowid");
        ASSERT_TRUE(st);
        st->bind(1, "orvel_voice::sender" + std::to_string(t));
        int expected = t * kPerThread;
        while (true) {
            auto r = st->step();
            ASSERT_TRUE(r);
            if (!*r) break;
            EXPECT_EQ(st->text(0), "line " + std::to_string(expected++));
        }
        // Catches rows missing at the end, which the loop can't notice.
        EXPECT_EQ(expected, (t + 1) * kPerThread);
    }
}

}  // namespace
}  // namespace orvel::app_log
