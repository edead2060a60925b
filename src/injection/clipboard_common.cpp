/*
 * Picks a clipboard backend for the session and converts clipboard images between raw RGBA pixels
 * and PNG bytes. Both converters use libpng's simplified API, and libpng's message is put into the
 * error when a call fails.
 */
#include <png.h>

#include <cstring>

#include "injection/clipboard.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::injection {

Result<std::unique_ptr<Clipboard>> open_clipboard(const platform::DesktopSession& session) {
    if (session.wayland) {
        // Wayland is tried first and X11 second. If both fail, the Wayland error is the one
        // returned.
        auto wayland = open_wayland_clipboard();
        if (wayland) return wayland;
        auto x11 = open_x11_clipboard();
        if (x11) return x11;
        return fail(wayland.error());
    }
    return open_x11_clipboard();
}

Result<std::string> encode_png(const ClipboardImage& image) {
    // Four bytes per pixel are required, so a 2 by 3 image must bring exactly 24.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != image.width * image.height * 4)
        return fail("image size does not match its pixels");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only reports the size needed, which the second call then fills.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
        return fail(std::string("PNG encoding failed: ") + png.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
        return fail(std::string("PNG encoding failed: ") + png.message);
    out.resize(size);
    return out;
}

Result<ClipboardImage> decode_png(const std::string& data) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size()))
        return fail(std::string("not a PNG image: ") + png.message);
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    png.format = PNG_FORMAT_RGBA;
    ClipboardImage image;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        std::string why = png.message;
        png_image_free(&png);
        return fail("PNG decoding failed: " + why);
    }
    return image;
}

}  // namespace orvel::injection
