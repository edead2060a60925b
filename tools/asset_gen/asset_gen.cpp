// Build tool: turns the web interface's build output and the shell's global
// scripts into one C++ source holding the Brotli-compressed asset table.
//
//   orvel-asset-gen --dist DIR --out FILE.cpp [--script NAME=FILE ...]
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/asset_hash.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string compress(const std::string& raw) {
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) size = raw.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) +
           "'";
}

// Inline <script> elements (those without a src attribute) of a document.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = html.find("<script", pos)) != std::string::npos) {
        auto tag_end = html.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = html.substr(pos, tag_end - pos);
        auto close = html.find("</script>", tag_end);
        if (close == std::string::npos) break;
        if (tag.find(" src=") == std::string::npos)
            out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 9;
    }
    return out;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dist, out_path;
    std::vector<std::pair<std::string, fs::path>> scripts;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--dist")
            dist = value;
        else if (flag == "--out")
            out_path = value;
        else if (flag == "--script") {
            auto eq = value.find('=');
            if (eq == std::string::npos) {
                std::cerr << "asset-gen: --script wants NAME=FILE\n";
                return 2;
            }
            scripts.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        }
    }
    if (dist.empty() || out_path.empty() || !fs::is_directory(dist)) {
        std::cerr << "asset-gen: usage: --dist DIR --out FILE [--script NAME=FILE]...\n";
        return 2;
    }
    try {
        std::vector<std::string> keys;
        std::vector<std::string> raws;
        for (const auto& e : fs::recursive_directory_iterator(dist)) {
            if (!e.is_regular_file()) continue;
            keys.push_back("/" + fs::relative(e.path(), dist).generic_string());
        }
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) raws.push_back(read_all(dist / k.substr(1)));
        if (std::find(keys.begin(), keys.end(), "/index.html") == keys.end()) {
            std::cerr << "asset-gen: " << dist << " has no index.html\n";
            return 1;
        }

        std::map<std::string, std::size_t> blob_of_content;
        std::vector<std::string> blobs;
        std::vector<std::size_t> blob_index;
        for (const auto& raw : raws) {
            auto [it, inserted] = blob_of_content.try_emplace(raw, blobs.size());
            if (inserted) blobs.push_back(compress(raw));
            blob_index.push_back(it->second);
        }
        auto layout = orvel::shell::asset_hash::build_layout(keys);
        if (!layout) {
            std::cerr << "asset-gen: no perfect hash for the keys\n";
            return 1;
        }

        std::vector<std::pair<std::string, std::string>> script_sources;
        for (const auto& [name, file] : scripts) script_sources.emplace_back(name, read_all(file));

        std::ostringstream o;
        o << "// Generated by orvel-asset-gen from the web interface's build output. Do not edit.\n"
             "#include \"shell/assets.hpp\"\n\nnamespace orvel::shell {\nnamespace {\n";
        for (std::size_t b = 0; b < blobs.size(); ++b) {
            o << "alignas(16) const unsigned char kBlob" << b << "[] = {";
            write_bytes(o, blobs[b]);
            o << "\n};\n";
        }
        o << "const AssetBlob kBlobs[] = {\n";
        for (std::size_t b = 0; b < blobs.size(); ++b)
            o << "    {kBlob" << b << ", sizeof kBlob" << b << "},\n";
        o << "};\nconst AssetEntry kEntries[] = {\n";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            o << "    {" << cpp_string(keys[i]) << ", " << blob_index[i] << ", " << raws[i].size()
              << "},\n";
        }
        o << "};\nconst std::int32_t kSlots[] = {";
        for (std::size_t i = 0; i < layout->slots.size(); ++i) {
            if (i % 16 == 0) o << "\n   ";
            o << ' ' << layout->slots[i] << ',';
        }
        o << "\n};\n";

        // Hashes: the global scripts, and per document its inline scripts.
        o << "const std::string_view kGlobalHashes[] = {\n";
        for (const auto& [name, src] : script_sources)
            o << "    " << cpp_string(sha256_source(src)) << ",\n";
        if (script_sources.empty()) o << "    \"\",\n";
        o << "};\n";
        std::vector<std::pair<std::string, std::vector<std::string>>> docs;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].size() < 5 || keys[i].substr(keys[i].size() - 5) != ".html") continue;
            std::vector<std::string> hashes;
            for (const auto& s : inline_scripts(raws[i])) hashes.push_back(sha256_source(s));
            docs.emplace_back(keys[i], std::move(hashes));
        }
        for (std::size_t d = 0; d < docs.size(); ++d) {
            o << "const std::string_view kDocHashes" << d << "[] = {";
            for (const auto& h : docs[d].second) o << cpp_string(h) << ", ";
            if (docs[d].second.empty()) o << "\"\"";
            o << "};\n";
        }
        o << "const DocumentHashes kDocuments[] = {\n";
        for (std::size_t d = 0; d < docs.size(); ++d) {
            o << "    {" << cpp_string(docs[d].first)
              << ", std::span<const std::string_view>(kDocHashes" << d << ", "
              << docs[d].second.size() << ")},\n";
        }
        if (docs.empty()) o << "    {\"\", {}},\n";
        o << "};\n";
        o << "const GlobalScript kScripts[] = {\n";
        for (const auto& [name, src] : script_sources)
            o << "    {" << cpp_string(name) << ", " << cpp_string(src) << "},\n";
        if (script_sources.empty()) o << "    {\"\", \"\"},\n";
        o << "};\n}  // namespace\n\n";
        o << "const AssetTable& embedded_assets() {\n"
             "    static const AssetTable table(AssetTableData{\n"
             "        kEntries, kBlobs, kSlots, "
          << layout->seed << "ull,\n        std::span<const std::string_view>(kGlobalHashes, "
          << script_sources.size() << "),\n        std::span<const DocumentHashes>(kDocuments, "
          << docs.size()
          << ")});\n    return table;\n}\n\n"
             "std::span<const GlobalScript> global_scripts() {\n"
             "    return {kScripts, "
          << script_sources.size() << "};\n}\n\n}  // namespace orvel::shell\n";

        // Leave an unchanged file alone so nothing recompiles needlessly.
        std::string text = o.str();
        if (fs::exists(out_path) && read_all(out_path) == text) return 0;
        fs::create_directories(out_path.parent_path());
        auto tmp = out_path;
        tmp += ".tmp";
        {
            std::ofstream f(tmp, std::ios::binary);
            f << text;
            if (!f) throw std::runtime_error("cannot write " + tmp.string());
        }
        fs::rename(tmp, out_path);
    } catch (const std::exception& e) {
        std::cerr << "asset-gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
