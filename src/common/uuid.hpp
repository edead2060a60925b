#pragma once
// Random identifiers for rows and files.
#include <string>

namespace orvel {

// A random version-4 UUID in lower-case hyphenated text, from the operating
// system's cryptographic generator.
std::string new_uuid_v4();

}  // namespace orvel
