#pragma once
// The per-user data directory every file of the program lives in.
#include <cstddef>
#include <filesystem>

#include "common/error.hpp"

namespace orvel::config {

// config.json is far smaller than this; anything larger is damage, refused
// before it is read.
inline constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;
// An oversized file of at most this size is still searched for the flags
// and keys the repair keeps; a larger one is moved aside unread.
inline constexpr std::size_t kMaxSalvageBytes = 32 * 1024 * 1024;
// The settings nest a few levels; a deeper file is damage, refused before a
// parser builds it.
inline constexpr std::size_t kMaxConfigNesting = 64;

// ORVEL_CONFIG_DIR verbatim when set, else $USERPROFILE or $HOME joined with
// ".orvel". Created (0700, it holds secrets) when missing; read afresh on
// every call.
Result<std::filesystem::path> get_orvel_dir();
// The same folder's name only: nothing is created.
Result<std::filesystem::path> orvel_dir_path();

// Whether `dir` is the program's own folder, $USERPROFILE or $HOME joined
// with ".orvel"; a folder ORVEL_CONFIG_DIR names elsewhere is the user's,
// and may be shared on purpose.
bool is_default_orvel_dir(const std::filesystem::path& dir);

// Creates `dir` and every missing parent, each new folder with mode 0700;
// folders that exist keep their mode.
Result<void> create_private_directories(const std::filesystem::path& dir);

}  // namespace orvel::config
