#pragma once
// The file operations of the deployment: whole-file replacement of copies
// and of written text, with errors that name the path.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::linux_applets {

// "<path>: <system error text>"
Error io_error(const std::filesystem::path& path, int err);

// Creates the folder and its missing parents (0777 less the umask).
Result<void> make_folder(const std::filesystem::path& folder);

// Replaces `destination` by a copy of `source` (links followed; only a
// regular file is copied, so a pipe or device never blocks the copy), with
// `mode` or else the source's permission bits.
Result<void> copy_file_replacing(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 std::optional<mode_t> mode = std::nullopt);

// Replaces the file with `text`, created 0666 less the umask.
Result<void> write_text_replacing(const std::filesystem::path& path, std::string_view text);

// The whole text of a regular file of a size a desktop entry or marker can
// have; an error otherwise.
Result<std::string> read_small_text(const std::filesystem::path& path);

// Whether a regular file is there (links followed); errors count as no.
bool is_file(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);

}  // namespace orvel::linux_applets
