#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", padded with "=").
#include <cstdint>
#include <span>
#include <string>

namespace orvel {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace orvel
