#pragma once
// The history page's commands: list, search, clear and export the dictation
// history and play an entry's recording. All run as tasks; database, file and
// dialog work runs on the blocking pool.
#include <optional>
#include <string>
#include <string_view>

#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

struct HistoryExportFormat {
    std::string extension;     // "json" or "md"
    std::string filter_label;  // "JSON" or "Markdown"
};

// "json", "md" or "markdown" after trimming and ASCII lower-casing.
std::optional<HistoryExportFormat> history_export_format(std::string_view format);

runtime::Task<ipc::Answer> get_history_command(ipc::Invocation call);
runtime::Task<ipc::Answer> search_history(ipc::Invocation call);
runtime::Task<ipc::Answer> clear_history(ipc::Invocation call);
runtime::Task<ipc::Answer> get_recording(ipc::Invocation call);
runtime::Task<ipc::Answer> save_history_export_to_file(ipc::Invocation call);

}  // namespace orvel::commands
