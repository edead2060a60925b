// Placeholder until the `logs` table writer lands: rows are dropped.
#include "log/db_log.hpp"

namespace orvel::app_log {
void send_db_log_row(DbLogRow) {}
void flush_db_logs() {}
}  // namespace orvel::app_log
