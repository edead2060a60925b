#pragma once
// Files replaced whole: a reader, or the next start after a crash or power
// cut, finds either the old content or the new, never a part of either.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvel::atomic_file {

// Writes `bytes` to a new file at `path` with exactly `mode` and flushes them
// to stable storage; 0 or the error number. Whatever an earlier run left
// under that name (a half-written file, a planted link) is removed first, so
// the data never goes through a link or into a file with wider permissions.
// A write that fails removes the file it began.
int write_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Makes a rename in `dir` durable; 0 or the error number.
int sync_directory(const std::filesystem::path& dir);

// The whole file, or the error number of the failed open or read.
std::expected<std::string, int> read_all(const std::filesystem::path& path);

// Writes `bytes` to "<path>.tmp", flushes it, renames it over `path` and
// flushes the directory; 0 or the error number. On failure `path` is
// untouched and the temporary file is gone.
int replace(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
// The same for files meant for other programs of the desktop: created with
// `mode` less the process umask, as open(2) makes a new file.
int replace_umasked(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Renames a file this program cannot read back to "<path><suffix>" (an
// earlier one of that name is replaced), so it is kept for a look but never
// read again; 0 or the error number.
int set_aside(const std::filesystem::path& path, std::string_view suffix);

}  // namespace orvel::atomic_file
