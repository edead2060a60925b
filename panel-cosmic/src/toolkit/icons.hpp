#pragma once
// Named icons from the freedesktop icon theme folders (PNG files): the
// nearest size at or above the one asked for, else the largest.
#include <filesystem>
#include <optional>
#include <string>

namespace orvel::panel_cosmic::toolkit {

struct IconFile {
    std::filesystem::path path;
    bool symbolic = false;  // drawn as a mask in the text colour
};

std::optional<IconFile> find_icon(const std::string& name, int size);

}  // namespace orvel::panel_cosmic::toolkit
