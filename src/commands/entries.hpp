#pragma once
// The workspace window's entry commands: list, search, create, change and
// delete notes, tasks and snippets, store attachment files, search by
// vector similarity and export the log table. Each body opens its own
// database connection and runs on the calling thread; the command table
// puts them on the blocking pool.
#include <cstddef>
#include <string>
#include <string_view>

#include "ipc/dispatcher.hpp"

namespace orvel::commands {

inline constexpr std::string_view kEntriesLogTarget = "orvel_voice::commands::entries";

// Largest attachment accepted, so one call cannot fill the disk.
inline constexpr std::size_t kMaxAttachmentBytes = 50u * 1024u * 1024u;

// ASCII letters, digits, '-' and '.' kept; every other character becomes
// one '_'; an empty name becomes "<uuid>.bin".
std::string attachment_file_name(std::string_view given);

ipc::Answer get_entries_by_type(ipc::Invocation& call);
ipc::Answer get_entries_with_reminder(ipc::Invocation& call);
ipc::Answer get_reminders_due_on(ipc::Invocation& call);
ipc::Answer search_notes(ipc::Invocation& call);
ipc::Answer get_note_labels(ipc::Invocation& call);
ipc::Answer get_note_scope_counts(ipc::Invocation& call);
ipc::Answer empty_trash(ipc::Invocation& call);
ipc::Answer get_entry(ipc::Invocation& call);
ipc::Answer create_entry(ipc::Invocation& call);
ipc::Answer update_entry(ipc::Invocation& call);
ipc::Answer delete_entry(ipc::Invocation& call);
ipc::Answer save_attachment(ipc::Invocation& call);
ipc::Answer search_similar(ipc::Invocation& call);
ipc::Answer get_snippets(ipc::Invocation& call);
ipc::Answer add_snippet(ipc::Invocation& call);
ipc::Answer remove_snippet(ipc::Invocation& call);
// The `logs` table as [CSV text, suggested file name]; writes no file.
ipc::Answer export_logs_csv(ipc::Invocation& call);

}  // namespace orvel::commands
