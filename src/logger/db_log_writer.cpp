#include "logger/db_log_writer.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "db/database.hpp"

namespace orvel::app_log {
namespace {

// One-slot reply channel of a flush; outlives a caller that timed out.
struct FlushReply {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

using DbLogCmd = std::variant<DbLogRow, std::shared_ptr<FlushReply>>;

// The unbounded queue behind DB_LOG_TX. Senders only append under a short
// lock; the writer takes everything waiting in one swap.
class Channel {
public:
    void send(DbLogCmd cmd) {
        {
            std::lock_guard lock(m_);
            q_.push_back(std::move(cmd));
        }
        cv_.notify_one();
    }
    std::deque<DbLogCmd> receive_all() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !q_.empty(); });
        std::deque<DbLogCmd> out;
        out.swap(q_);
        return out;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<DbLogCmd> q_;
};

struct Writer {
    Channel channel;
    bool running = false;
    std::mutex stats_mutex;
    DbLogWriterStats stats;
};

void write_batch(Writer& w, const std::vector<DbLogRow>& rows) {
    auto conn = db::open_db();
    if (!conn) {
        std::lock_guard lock(w.stats_mutex);
        w.stats.rows_dropped += rows.size();
        return;
    }
    {
        std::lock_guard lock(w.stats_mutex);
        ++w.stats.connections_opened;
    }
    const std::uint32_t limit = rows.back().max_records;
    std::uint64_t written = 0;
    // The write lock is taken up front: under a deferred begin every insert
    // would wait out the busy time-out on its own while another connection
    // writes, stalling the writer for a busy time-out per row.
    if (conn->exec("BEGIN IMMEDIATE")) {
        auto st = conn->prepare(
            "INSERT INTO logs (id, level, message, module, timestamp) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (st) {
            for (const auto& r : rows) {
                st->reset();
                st->bind(1, r.id)
                    .bind(2, r.level)
                    .bind(3, r.message)
                    .bind(4, r.module)
                    .bind(5, r.timestamp);
                if (st->run()) ++written;  // a failing row is skipped
            }
        }
        if (!conn->exec("COMMIT")) {
            conn->exec("ROLLBACK");
            written = 0;
        }
    }
    prune_logs_table(*conn, limit);
    std::lock_guard lock(w.stats_mutex);
    w.stats.rows_written += written;
    w.stats.rows_dropped += rows.size() - written;
}

void writer_loop(Writer& w) {
    while (true) {
        auto cmds = w.channel.receive_all();
        std::vector<DbLogRow> rows;
        std::vector<std::shared_ptr<FlushReply>> flushes;
        for (auto& c : cmds) {
            if (auto* row = std::get_if<DbLogRow>(&c)) {
                rows.push_back(std::move(*row));
            } else {
                flushes.push_back(std::move(std::get<std::shared_ptr<FlushReply>>(c)));
            }
        }
        {
            std::lock_guard lock(w.stats_mutex);
            ++w.stats.passes;
            if (!rows.empty()) ++w.stats.batches;
        }
        if (!rows.empty()) write_batch(w, rows);
        for (auto& f : flushes) {
            {
                std::lock_guard lock(f->m);
                f->done = true;
            }
            f->cv.notify_all();
        }
    }
}

// DB_LOG_TX: created with its thread on first use, never destroyed, so the
// writer may run while the process exits.
Writer* writer() {
    static Writer* w = [] {
        auto* created = new Writer;
        try {
            std::thread t([created] {
                pthread_setname_np(pthread_self(), "orvel-db-logger");
                writer_loop(*created);
            });
            t.detach();
            created->running = true;
        } catch (...) {
            // No thread: every send is dropped, as a closed channel would.
        }
        return created;
    }();
    return w;
}

}  // namespace

void send_db_log_row(DbLogRow row) {
    Writer* w = writer();
    if (!w->running) return;
    w->channel.send(std::move(row));
}

void flush_db_logs() {
    Writer* w = writer();
    if (!w->running) return;
    auto reply = std::make_shared<FlushReply>();
    w->channel.send(reply);
    std::unique_lock lock(reply->m);
    reply->cv.wait_for(lock, std::chrono::seconds(2), [&] { return reply->done; });
}

void prune_logs_table(db::Connection& conn, std::uint32_t limit) {
    auto count = db::query_int64(conn, "SELECT COUNT(*) FROM logs");
    if (!count) return;
    const std::int64_t excess = *count - static_cast<std::int64_t>(limit);
    if (excess <= 0) return;
    auto st = conn.prepare(
        "DELETE FROM logs WHERE id IN (SELECT id FROM logs ORDER BY timestamp ASC LIMIT ?1)");
    if (!st) return;
    st->bind(1, excess);
    (void)st->run();
}

DbLogWriterStats db_log_writer_stats() {
    Writer* w = writer();
    std::lock_guard lock(w->stats_mutex);
    return w->stats;
}

}  // namespace orvel::app_log
