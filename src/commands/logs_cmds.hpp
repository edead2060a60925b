#pragma once
// Saving the log where the user chooses: the in-memory lines as a .log file
// and the `logs` table as CSV, each through the desktop's save dialog.
#include "ipc/dispatcher.hpp"

namespace orvel::commands {

runtime::Task<ipc::Answer> save_log_to_file(ipc::Invocation call);
runtime::Task<ipc::Answer> save_logs_csv_to_file(ipc::Invocation call);

// "orvel-log-" + UTC "%Y%m%d-%H%M%S" + ".log".
std::string log_snapshot_file_name(std::chrono::system_clock::time_point now);

}  // namespace orvel::commands
