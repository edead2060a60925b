#pragma once
// The statistics commands of the settings window: one day's row and the
// all-time totals. Each opens its own database connection.
#include "ipc/dispatcher.hpp"

namespace orvel::commands {

// "date" (optional text): that day's row, today's UTC row when absent; null
// when the day has no row.
ipc::Answer get_daily_stats(ipc::Invocation& call);
ipc::Answer get_aggregate_stats(ipc::Invocation& call);

}  // namespace orvel::commands
