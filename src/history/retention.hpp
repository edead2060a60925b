#pragma once
// The cut-off of an age limit, as the text `created_at` values are compared
// with.
#include <cstdint>
#include <string>

#include "common/rfc3339.hpp"

namespace orvel::history {

// `now` minus `days` x 86400 s in the stored RFC 3339 form (+00:00). Limits
// reaching before the times the clock can hold give the empty text, which no
// stored time compares lower than: nothing is old enough then.
std::string retention_cutoff_text(UtcTime now, std::uint32_t days);

}  // namespace orvel::history
