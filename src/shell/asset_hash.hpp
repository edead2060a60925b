#pragma once
// The perfect hash of the embedded asset table: FNV-1a over the key mixed with
// a seed, chosen at build time so every key has a slot of its own. Shared by
// the build tool that writes the table and the code that reads it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::shell::asset_hash {

constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 29;
    return h;
}

struct Layout {
    std::uint64_t seed = 0;
    std::vector<std::int32_t> slots;  // slot -> entry index, -1 when empty
};

// Slot count: the next power of two at least twice the key count, so a seed
// without collisions is found after a few tries.
inline std::optional<Layout> build_layout(const std::vector<std::string>& keys) {
    std::size_t n = 2;
    while (n < keys.size() * 2) n *= 2;
    for (std::uint64_t seed = 1; seed < 1'000'000; ++seed) {
        Layout layout{seed, std::vector<std::int32_t>(n, -1)};
        bool ok = true;
        for (std::size_t i = 0; i < keys.size() && ok; ++i) {
            auto& slot = layout.slots[hash(keys[i], seed) & (n - 1)];
            if (slot != -1)
                ok = false;
            else
                slot = static_cast<std::int32_t>(i);
        }
        if (ok) return layout;
    }
    return std::nullopt;
}

}  // namespace orvel::shell::asset_hash
