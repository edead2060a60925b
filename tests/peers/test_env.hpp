#pragma once
// Per-test scratch space: a temp folder removed with the object.
#include <cstddef>
#include <filesystem>
#include <string>

namespace orvel::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "orvel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// How often `needle` stands in `text`, overlaps counted.
std::size_t occurrences(const std::string& text, const std::string& needle);

}  // namespace orvel::test
