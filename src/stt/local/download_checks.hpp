#pragma once
// What a downloaded engine file must be before it counts as installed: the
// whisper.cpp model a GGML (or GGUF) file, every ONNX file the sherpa-onnx
// server is handed an ONNX model, the runtime's server an ELF program for
// this processor. Each check reads only the file's first bytes.
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace orvel::stt {

// Fails with "<name> is not a whisper.cpp model" for anything without the
// GGML or GGUF magic.
Result<void> check_whisper_model_file(const std::filesystem::path& file);

// Fails with "<name> is not an ONNX model" unless the file opens as an ONNX
// ModelProto: its IR version first, then another field of that message.
Result<void> check_onnx_model_file(const std::filesystem::path& file);

// Fails with "<name> is not a Linux program for <arch>" unless the file is a
// 64-bit little-endian ELF executable or shared object for `arch`
// ("x86_64", "aarch64").
Result<void> check_server_executable(const std::filesystem::path& file, std::string_view arch);

}  // namespace orvel::stt
