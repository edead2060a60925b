#include "peers/engine_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include "peers/test_env.hpp"
#include "stt/local/model_store.hpp"
#include "stt/local/runtime_installer.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Write callback for libarchive: the sink is the output string of make_archive. Returning the full
// length reports the block as taken, so it is not offered again.
la_ssize_t append(archive*, void* sink, const void* buffer, size_t length) {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// Lets warnings pass and throws only on worse codes: ARCHIVE_WARN is -20, so -20 continues while
// ARCHIVE_FAILED (-25) and ARCHIVE_FATAL (-30) throw. The error text may be null, hence the
// fallback.
void check(archive* a, int rc, const char* what) {
    if (rc < ARCHIVE_WARN) {
        const char* text = archive_error_string(a);
        throw std::runtime_error(std::string(what) + ": " + (text ? text : "libarchive failed"));
    }
}

}  // namespace

ArchiveEntry ArchiveEntry::file(std::string name, std::string data, unsigned mode) {
    // The factories fill the aggregate by position: name, type, data, mode, target. Reordering the
    // struct's fields means changing all four.
    return {std::move(name), Type::File, std::move(data), mode, {}};
}
ArchiveEntry ArchiveEntry::dir(std::string name, unsigned mode) {
    return {std::move(name), Type::Dir, {}, mode, {}};
}
ArchiveEntry ArchiveEntry::symlink(std::string name, std::string target) {
    return {std::move(name), Type::Symlink, {}, 0777, std::move(target)};
}
ArchiveEntry ArchiveEntry::hardlink(std::string name, std::string target) {
    return {std::move(name), Type::Hardlink, {}, 0644, std::move(target)};
}

// Entries are written in the order given and their names are not checked or normalised, so
// duplicates or odd paths reach the archive as they stand.
std::string make_archive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<archive, WriteFree> a(archive_write_new());
    switch (format) {
        case ArchiveFormat::TarBz2:
            archive_write_add_filter_bzip2(a.get());
            archive_write_set_format_pax_restricted(a.get());
            break;
        case ArchiveFormat::TarGz:
            archive_write_add_filter_gzip(a.get());
            archive_write_set_format_pax_restricted(a.get());
            break;
        case ArchiveFormat::Zip: archive_write_set_format_zip(a.get()); break;
    }
    // No padding after the compressed stream: a cut archive is really cut.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    std::string out;
    check(a.get(), archive_write_open2(a.get(), &out, nullptr, append, nullptr, nullptr),
          "opening the archive");
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        // A fixed time keeps the entry's timestamp independent of the clock.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (e.type) {
            case ArchiveEntry::Type::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size goes into the header, which is written before the data, so it has to be
                // known here.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
                break;
            case ArchiveEntry::Type::Dir: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
            case ArchiveEntry::Type::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.target.c_str());
                break;
            case ArchiveEntry::Type::Hardlink:
                // A hard link is a regular file entry that names its target and carries no data of
                // its own.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.target.c_str());
                break;
        }
        check(a.get(), archive_write_header(a.get(), entry.get()), "writing an entry");
        if (e.type == ArchiveEntry::Type::File && !e.data.empty()) {
            // A negative result is turned into ARCHIVE_FATAL so that check throws whatever the
            // code was, with libarchive's message for it.
            if (archive_write_data(a.get(), e.data.data(), e.data.size()) < 0) {
                check(a.get(), ARCHIVE_FATAL, "writing data");
            }
        }
    }
    // Closing flushes the compressor and writes the end of the archive through append; before this
    // the string is incomplete.
    check(a.get(), archive_write_close(a.get()), "closing the archive");
    return out;
}

std::filesystem::path stand_in_engine_path() {
    return std::filesystem::path(ORVEL_BINARY_DIR) / "tests" / "orvel-stand-in-engine";
}

// Joins the phrases as alternatives: "a" and "b" give "public <phrase> = a | b;". Phrases are not
// escaped, so they must not contain JSGF syntax such as "|" or ";". An empty list leaves the rule
// without alternatives.
std::string jsgf_grammar(const std::vector<std::string>& phrases) {
    std::string g = "#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = ";
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (i) g += " | ";
        g += phrases[i];
    }
    g += ";\n";
    return g;
}

// The static list outlives every caller, so the reference can serve as a default argument.
const std::vector<std::string>& engine_phrases() {
    static const std::vector<std::string> phrases = {
        "hello world", "open the door", "send an email to john", "my address", "delete that"};
    return phrases;
}

std::string ggml_model_file(std::string_view payload) {
    std::string out = "lmgg";
    // n_vocab, n_audio_ctx/state/head/layer, n_text_ctx/state/head/layer, n_mels, ftype
    for (std::uint32_t v : {51865u, 1500u, 512u, 8u, 6u, 448u, 512u, 8u, 6u, 80u, 1u}) {
        // Writes each value as four bytes, low byte first, on any host: 51865 is 0xCA99 and
        // becomes 99 CA 00 00. With the 4-byte magic and eleven values, the payload starts at byte
        // 48.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    out += payload;
    return out;
}

std::string onnx_model_file(std::string_view payload) {
    // Protobuf base-128 varint: seven bits per byte, low bits first, the high bit set while more
    // follow. 300 becomes AC 02. The do loop makes zero come out as one byte.
    auto varint = [](std::uint64_t v) {
        std::string b;
        do {
            b.push_back(static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0)));
            v >>= 7;
        } while (v);
        return b;
    };
    const std::string producer = "orvel-stand-in";
    std::string out;
    // A protobuf tag is the field number times 8 plus the wire type: 0x08 is field 1 as a varint,
    // 0x12 and 0x32 are fields 2 and 6 with a length before their bytes.
    out += '\x08' + varint(8);                                      // ir_version
    out += '\x12' + varint(producer.size()) + producer;             // producer_name
    out += '\x32' + varint(payload.size()) + std::string(payload);  // doc_string
    return out;
}

std::string foreign_elf_program() {
    // 64 bytes is the size of an ELF64 header; whatever is not set below stays zero, so there are
    // no program headers and no code.
    std::string elf(64, '\0');
    // The literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape.
    elf.replace(0, 4,
                "\x7f"
                "ELF");
    elf[4] = 2;   // 64-bit
    elf[5] = 1;   // little-endian
    elf[6] = 1;   // version
    elf[16] = 2;  // ET_EXEC
#if defined(__aarch64__)
    elf[18] = 62;  // EM_X86_64
#else
    // 183 does not fit a signed char, so the cast keeps the bit pattern B7. The machine field is
    // two bytes and its high byte stays zero.
    elf[18] = static_cast<char>(183);  // EM_AARCH64
#endif
    elf[20] = 1;
    return elf;
}

std::string sherpa_runtime_asset() {
    const std::string root = "sherpa-onnx-v1.12.28-linux-x64-shared-no-tts";
    // Parent folders come before their contents, and the program is read from the build folder on
    // each call, so that target must have been built.
    return make_archive(ArchiveFormat::TarBz2,
                        {ArchiveEntry::dir(root), ArchiveEntry::dir(root + "/bin"),
                         ArchiveEntry::file(root + "/bin/sherpa-onnx-offline-websocket-server",
                                            read_file(stand_in_engine_path()), 0644),
                         ArchiveEntry::file(root + "/README.md", "stand-in\n")});
}

std::string whisper_runtime_asset() {
    const std::string root = "whisper-bin-ubuntu-x64";
    return make_archive(
        ArchiveFormat::TarGz,
        {ArchiveEntry::dir(root),
         ArchiveEntry::file(root + "/whisper-server", read_file(stand_in_engine_path()), 0644)});
}

std::string sensevoice_model_asset(const std::vector<std::string>& phrases) {
    const std::string root = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17";
    // The grammar sits inside the ONNX file, so other phrases change the model while the archive's
    // layout stays the same.
    return make_archive(
        ArchiveFormat::TarBz2,
        {ArchiveEntry::dir(root), ArchiveEntry::file(root + "/tokens.txt", "<s> 0\n"),
         ArchiveEntry::file(root + "/model.int8.onnx", onnx_model_file(jsgf_grammar(phrases)))});
}

std::string whisper_model_asset(const std::vector<std::string>& phrases) {
    return ggml_model_file(jsgf_grammar(phrases));
}

void install_stand_in_sensevoice(const std::vector<std::string>& phrases) {
    namespace fs = std::filesystem;
    // Both paths come from the code under test, so the files follow its current data folder; set
    // the environment before calling, and make sure both paths resolve.
    const fs::path exe = *stt::sidecar_binary_path("sherpa-onnx");
    fs::create_directories(exe.parent_path());
    // Overwriting lets a test install again, for example with other phrases.
    fs::copy_file(stand_in_engine_path(), exe, fs::copy_options::overwrite_existing);
    // Set explicitly so the program is executable whatever mode the copy received.
    fs::permissions(exe, fs::perms(0755));
    const fs::path model = *stt::app_data_dir() / "models/sensevoice/sherpa-onnx-sense-voice";
    fs::create_directories(model);
    write_file(model / "tokens.txt", "<s> 0\n");
    write_file(model / "model.int8.onnx", onnx_model_file(jsgf_grammar(phrases)));
}

}  // namespace orvel::test
