#pragma once
// SHA-256 of downloaded files, for the digests pinned in the model and
// runtime tables.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::stt {

// 64 lower-case hexadecimal digits; the file is read once, in 64 KiB pieces.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);
std::string sha256_hex(std::string_view data);

}  // namespace orvel::stt
