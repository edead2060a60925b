/*
 * Turns the stored log rows into one CSV string held in memory, with a file name stamped at the
 * end of the read. The export first has pending rows flushed, then opens the database and walks
 * the query row by row; an error at any step discards the text built so far. Text cells pass
 * through one quoting helper, and the message is redacted before it is quoted.
 */
#include "logger/log_export.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "db/database.hpp"
#include "log/redact.hpp"
#include "logger/db_log.hpp"

namespace orvel::app_log {

std::string log_csv_file_name(std::chrono::system_clock::time_point now) {
    const auto stamp = std::chrono::floor<std::chrono::seconds>(now);
    return fmt::format("orvel-logs-{:%Y%m%d-%H%M%S}.csv", stamp);
}

std::string csv_quoted_cell(std::string_view value) {
    std::string out;
    // Two quotes and a possible apostrophe make three extra; doubled quotes may still grow the
    // string.
    out.reserve(value.size() + 3);
    out += '"';
    if (!value.empty()) {
        switch (value.front()) {
            case '=':
            case '+':
            case '-':
            case '@':
            case '\t':
            case '\r': out += '\''; break;
            default: break;
        }
    }
    for (char c : value) {
        // A quote inside the cell is written twice: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Result<LogCsvExport> export_logs_csv() {
    flush_db_logs();
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error());
    auto st = conn->prepare(
        "SELECT id, level, message, module, timestamp FROM logs ORDER BY timestamp ASC");
    if (!st) return std::unexpected(st.error());
    std::string csv = "id,level,message,module,timestamp\n";
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        csv += st->text(0);
        csv += ',';
        csv += csv_quoted_cell(st->text(1));
        csv += ',';
        // Stored rows are redacted already; a row written by an older build
        // or by hand is redacted here all the same.
        csv += csv_quoted_cell(sanitize_log_text(st->text(2)));
        csv += ',';
        csv += csv_quoted_cell(st->text(3));
        csv += ',';
        csv += csv_quoted_cell(st->text(4));
        csv += '\n';
    }
    return LogCsvExport{std::move(csv), log_csv_file_name(std::chrono::system_clock::now())};
}

}  // namespace orvel::app_log
