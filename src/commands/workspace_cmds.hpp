#pragma once
// The settings window's workspace export: counts per entry type, the
// document as text, and the document saved to a file the user picks.
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

// Writes `text` beside `path` with mode 0600 and renames it into place, so a
// failed write never leaves a half-written export under the chosen name.
Result<void> write_private_file_atomically(const std::filesystem::path& path,
                                           const std::string& text);

ipc::Answer get_workspace_export_counts(ipc::Invocation& call);
runtime::Task<ipc::Answer> export_workspace_json(ipc::Invocation call);
runtime::Task<ipc::Answer> save_workspace_export_to_file(ipc::Invocation call);

}  // namespace orvel::commands
