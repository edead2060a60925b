#pragma once
// The encrypted store of earlier versions: `history.db` in the data
// directory, whose texts are AES-256-GCM blobs (12-byte nonce, ciphertext,
// 16-byte tag) under the 32-byte key in `.key`.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"

namespace orvel::history {

using LegacyKey = std::array<std::uint8_t, 32>;

Result<std::filesystem::path> get_key_path();

// The key in `.key`. A missing file gets a new random key (0600). A file of
// another size is an error and is never replaced: it may be the only copy
// that still matters to someone restoring a backup.
Result<LegacyKey> ensure_key();
// The key in `.key` without creating one.
Result<LegacyKey> load_key();

// Errors: "Blob too short", "Decrypt failed", or the UTF-8 error.
Result<std::string> decrypt(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> key);
// Fresh random nonce; nonce || ciphertext || tag.
Result<std::vector<std::uint8_t>> encrypt(const std::string& text, const LegacyKey& key);

// history.db in the data directory (created when missing) with its table.
Result<db::Connection> open_legacy_db();

}  // namespace orvel::history
