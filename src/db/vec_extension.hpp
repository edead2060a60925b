#pragma once
// The sqlite-vec extension (vec0.so) behind the vector table `vec_entries`.
//
// It is not in Debian: scripts/fetch-runtime fetches it and the build puts it
// next to the program. Search order, first existing file wins:
//   1. $ORVEL_SQLITE_VEC — a file path; when set, it is the only place tried
//      (set it to an empty text to run without vector search)
//   2. <directory of the program>/vec0.so
//   3. <directory of the program>/../lib/orvel-voice/vec0.so
//   4. <install libdir>/orvel-voice/vec0.so
//   5. the development cache .cache/runtime/sqlite-vec/vec0.so of the source tree
// When none loads, data.db works without vector search (similarity search
// answers that it is unavailable) and one error line at the first open names
// the files tried and why none loaded.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace orvel::db {

// Registers the extension with sqlite3_auto_extension once per process, so
// every later connection has the vec0 module. Fails only when the guard
// cannot be taken ("lock: ..."); a missing extension is not an error.
Result<void> ensure_vec_extension_registered();

// Whether the vec0 module was registered (valid after the first open_db).
bool vec_extension_available();

// Where the extension was loaded from, or why it was not.
std::string vec_extension_status();

// The candidate paths in search order (for diagnostics and tests).
std::vector<std::filesystem::path> vec_extension_search_path();

}  // namespace orvel::db
