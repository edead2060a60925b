#pragma once
// Minisign signatures over release packages (Ed25519; the "ED" form signs
// the BLAKE2b-512 hash of the file). The key and the signature arrive as
// base64 of their text files, as the release manifest and the application
// configuration carry them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::update {

// Success only when the signature was made by the key over exactly `data`
// and its trusted comment is intact.
Result<void> verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view public_key_b64);

// The same over a file's contents, read in pieces for a prehashed ("ED")
// signature; a legacy one ("Ed") signs the raw bytes, which are then mapped
// rather than read into memory.
Result<void> verify_minisign_file(const std::filesystem::path& file, std::string_view signature_b64,
                                  std::string_view public_key_b64);

// Standard base64 (padding optional, white space ignored); none on a bad character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orvel::update
