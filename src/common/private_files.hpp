#pragma once
// Files that hold the user's settings, keys and recordings: read only when
// they are what they claim to be, written so that nobody else can read them.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel {

// Why read_regular_file refused a file it could open. Kept as the error's
// cause, so that a caller can tell a strange file from a failing disk.
enum class FileRefusal { not_regular, too_large };

// The whole file at `path` (links followed), which must be a regular file of
// at most `max_bytes`. A FIFO, a device or a socket is refused without
// waiting on it; so is a larger file, without reading it. A folder and every
// input/output failure give the system's own error text, with no refusal.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Takes the group and other permission bits off `path` when it is a
// regular file or a folder the process owns. A link is not followed, and it
// and anything else are left alone. Gives whether anything changed.
Result<bool> restrict_to_owner(const std::filesystem::path& path);

// Writes `bytes` to `path` (created or truncated; a link there is not
// followed) with mode 0600 whatever the umask.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Whether JSON text opens more than `limit` arrays and objects inside one
// another (brackets inside strings do not count). Cheap on any input, so it
// can guard a parser that would otherwise build the whole nest.
bool json_nesting_exceeds(std::string_view text, std::size_t limit);

}  // namespace orvel
