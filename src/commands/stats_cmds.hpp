#pragma once
// The statistics commands of the settings window: one day's row, the
// all-time totals, the overview page's charts and the account-wide summary.
// Each opens its own database connection; the command table runs the
// database bodies on the blocking pool.
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

// "date" (optional text): that day's row, today's UTC row when absent; null
// when the day has no row.
ipc::Answer get_daily_stats(ipc::Invocation& call);
ipc::Answer get_aggregate_stats(ipc::Invocation& call);
// "range" (optional text): the dashboard of that range, "7d" by default.
ipc::Answer get_dashboard_stats(ipc::Invocation& call);
// "range" (optional text): the account service's totals for the same
// window, or null whenever they cannot be had.
runtime::Task<ipc::Answer> get_stats_summary(ipc::Invocation call);

}  // namespace orvel::commands
