/*
 * Recognises a file's format from its leading bytes. The three checks share one path: load a short
 * head of 4, 64 or 20 bytes, compare it with the marks of the format, and fail with a message
 * naming the file when they differ. A file that cannot be opened fails earlier, with the system's
 * own message. The ONNX check also needs the file's size, because its second field may be far
 * longer than the head.
 */
#include "stt/local/download_checks.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace orvel::stt {
namespace fs = std::filesystem;
namespace {

// The file's first `count` bytes (fewer when it is shorter).
Result<std::string> head_bytes(const fs::path& file, std::size_t count) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(std::error_code(errno, std::generic_category()).message());
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // A short file is no error here: the string shrinks to what was read, and the callers'
    // comparisons then fail on it.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Reads two bytes, low one first, so the caller must know that `at + 1` is inside the view. The
// bytes 3E 00 give 62.
std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// A protobuf varint at `at`, moving `at` past it; none when cut off or
// longer than ten bytes.
std::optional<std::uint64_t> read_varint(std::string_view b, std::size_t& at) {
    std::uint64_t value = 0;
    // Each byte adds seven bits, the lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. Shifts
    // run from 0 to 63, which makes ten bytes at most.
    for (int shift = 0; shift < 70 && at < b.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(b[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

// The fields of onnx.ModelProto and their wire types (0 varint, 2 bytes).
std::optional<int> model_proto_wire_type(std::uint64_t field) {
    switch (field) {
        case 1:
        case 5: return 0;
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 8:
        case 14:
        case 20:
        case 25: return 2;
        default: return std::nullopt;
    }
}

bool looks_like_model_proto(std::string_view b, std::uintmax_t file_size) {
    std::size_t at = 0;
    // Serialisers write fields in number order, so the IR version leads.
    auto tag = read_varint(b, at);
    // A tag is the field number shifted left by three, plus the wire type, so field 1 as a varint
    // is the single byte 8.
    if (!tag || *tag != ((1u << 3) | 0u)) return false;
    auto ir_version = read_varint(b, at);
    if (!ir_version || *ir_version < 1 || *ir_version > 100) return false;
    auto next = read_varint(b, at);
    if (!next) return false;
    const auto wire = model_proto_wire_type(*next >> 3);
    // A next tag of 0x3A is 58: field 7 with wire type 2, which the table confirms. A second field
    // 1 is refused although its wire type would fit.
    if (!wire || *wire != static_cast<int>(*next & 7) || *next >> 3 == 1) return false;
    if (*wire == 0) return read_varint(b, at).has_value();
    auto length = read_varint(b, at);
    // Only the length has to lie within the head; the field's contents may run on to the end of
    // the file. `at` counts bytes already taken from that head.
    return length && *length <= file_size - at;
}

}  // namespace

Result<void> check_whisper_model_file(const fs::path& file) {
    auto head = head_bytes(file, 4);
    if (!head) return fail(head.error());
    // whisper.cpp writes its magic 0x67676d6c as a little-endian word.
    if (*head == "lmgg" || *head == "GGUF") return {};
    return fail(file.filename().string() + " is not a whisper.cpp model");
}

Result<void> check_onnx_model_file(const fs::path& file) {
    auto head = head_bytes(file, 64);
    if (!head) return fail(head.error());
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || !looks_like_model_proto(*head, size))
        return fail(file.filename().string() + " is not an ONNX model");
    return {};
}

Result<void> check_server_executable(const fs::path& file, std::string_view arch) {
    constexpr std::uint16_t kEtExec = 2;
    constexpr std::uint16_t kEtDyn = 3;
    std::optional<std::uint16_t> machine;
    if (arch == "x86_64") machine = 62;
    if (arch == "aarch64") machine = 183;
    auto head = head_bytes(file, 20);
    if (!head) return fail(head.error());
    const std::string_view b = *head;
    // The size is compared first, so the indexing here and the le16 calls below stay within the 20
    // bytes.
    const bool elf64_le = b.size() == 20 &&
                          b.substr(0, 4) ==
                              "\x7f"
                              "ELF" &&
                          b[4] == 2 && b[5] == 1 && b[6] == 1;
    if (!machine || !elf64_le || (le16(b, 16) != kEtExec && le16(b, 16) != kEtDyn) ||
        le16(b, 18) != *machine) {
        return fail(
            fmt::format("{} is not a Linux program for {}", file.filename().string(), arch));
    }
    return {};
}

}  // namespace orvel::stt
