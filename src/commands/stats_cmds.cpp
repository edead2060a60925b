#include "commands/stats_cmds.hpp"

#include "db/database.hpp"
#include "history/daily_stats.hpp"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

Answer get_daily_stats(Invocation& call) {
    ORVEL_ARG(date, call.args().optional<std::string>("date"));
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto row = history::get_daily_stats(*conn, date);
    if (!row) return std::unexpected(row.error().message());
    if (!*row) return Reply::null();
    return Reply::value(history::to_json(**row));
}

Answer get_aggregate_stats(Invocation&) {
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto stats = history::get_aggregate_stats(*conn);
    if (!stats) return std::unexpected(stats.error().message());
    return Reply::value(history::to_json(*stats));
}

}  // namespace orvel::commands
