#pragma once
// The local speech engine as the tests download it: archives written with
// libarchive (any entry names, links included, for the installer's refusals),
// the stand-in engine program packed as the two runtime release assets, and
// model files whose "model" is a JSGF grammar of the phrases a test speaks.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::test {

struct ArchiveEntry {
    enum class Type { File, Dir, Symlink, Hardlink };
    std::string name;
    Type type = Type::File;
    std::string data;  // file contents
    unsigned mode = 0644;
    std::string target;  // link target

    static ArchiveEntry file(std::string name, std::string data, unsigned mode = 0644);
    static ArchiveEntry dir(std::string name, unsigned mode = 0755);
    static ArchiveEntry symlink(std::string name, std::string target);
    static ArchiveEntry hardlink(std::string name, std::string target);
};

enum class ArchiveFormat { TarBz2, TarGz, Zip };

// The archive's bytes; throws std::runtime_error when libarchive refuses.
std::string make_archive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

// <build>/tests/orvel-stand-in-engine
std::filesystem::path stand_in_engine_path();

// "#JSGF V1.0;" with one public rule over the phrases.
std::string jsgf_grammar(const std::vector<std::string>& phrases);

// The phrases every engine test's grammar knows.
const std::vector<std::string>& engine_phrases();

// Model files in the engines' own formats, carrying `payload` (a grammar
// the stand-in engine finds after the header): a whisper.cpp GGML file
// ("lmgg" and the hyper-parameters of a base model), and an ONNX ModelProto
// (IR version, producer, and the payload as its doc string).
std::string ggml_model_file(std::string_view payload);
std::string onnx_model_file(std::string_view payload);

// The first bytes of an ELF program for another processor (aarch64 on
// x86_64 and the other way round).
std::string foreign_elf_program();

// Release assets with the stand-in as the server executable, laid out as the
// upstream archives are (one root folder; mode 0644, so the installer's
// chmod shows).
std::string sherpa_runtime_asset();   // <root>/bin/sherpa-onnx-offline-websocket-server
std::string whisper_runtime_asset();  // <root>/whisper-server

// Model downloads: a SenseVoice-style archive (<root>/tokens.txt and
// <root>/model.int8.onnx, an ONNX file holding the grammar), and the single
// whisper model file (a GGML file holding the grammar).
// The stand-in engine and a SenseVoice model whose grammar knows `phrases`,
// put where the installer would have put them in the current data folder
// (XDG_DATA_HOME), as if "sensevoice" had been downloaded.
void install_stand_in_sensevoice(const std::vector<std::string>& phrases = engine_phrases());

std::string sensevoice_model_asset(const std::vector<std::string>& phrases = engine_phrases());
std::string whisper_model_asset(const std::vector<std::string>& phrases = engine_phrases());

}  // namespace orvel::test
