/*
 * Draws the application icon in code and hands it to the desktop in two forms: as a set of scaled
 * window icons and as a PNG file in the user's runtime directory. Both set_window_icon and
 * app_icon_folder read the single picture that app_icon draws on first use and keeps until the
 * program ends. They wrap its pixels in a GdkPixbuf without copying them, which works only because
 * that buffer is never freed or changed while a pixbuf refers to it.
 */
#include "app/app_icon.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orvel::app {

namespace {

// Signed distance from (x, y) to a rounded box, in the picture's 64-unit grid.
double rounded_box_distance(double x, double y, double cx, double cy, double hx, double hy,
                            double radius) {
    // Measured from the box shrunk by the radius, which is subtracted again at the end. For the
    // 64-unit square with radius 14, the centre gives -18 - 14 = -32, the middle of an edge 14 -
    // 14 = 0, and the cut-off corner (64, 64) about 19.8 - 14 = 5.8, which is outside.
    const double qx = std::abs(x - cx) - (hx - radius);
    const double qy = std::abs(y - cy) - (hy - radius);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
}

// How much of a pixel a shape covers, from its distance in pixels.
double coverage(double distance_px) {
    // Spreads an edge over one pixel: a centre on the edge is half covered, one half a pixel
    // inside is fully covered, and one half a pixel outside is not covered at all.
    return std::clamp(0.5 - distance_px, 0.0, 1.0);
}

}  // namespace

const shell::WindowIcon& app_icon() {
    // The same picture as the menu's icon (the installed orvel-voice.svg): a
    // dark rounded square, an orange ring and a light bar, on a 64-unit grid.
    static const shell::WindowIcon icon = [] {
        constexpr int n = 512;
        constexpr double unit = n / 64.0;
        shell::WindowIcon out{n, n, std::vector<std::uint8_t>(std::size_t{n} * n * 4, 0)};
        constexpr double paper[3] = {0x17, 0x15, 0x0f};
        constexpr double ring[3] = {0xe0, 0x76, 0x2f};
        constexpr double bar[3] = {0xf2, 0xed, 0xe3};
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Samples the pixel's centre. There are 8 pixels to a unit, so distances are
                // multiplied by unit before coverage, which expects pixels.
                const double ux = (x + 0.5) / unit, uy = (y + 0.5) / unit;
                const double square =
                    coverage(rounded_box_distance(ux, uy, 32, 32, 32, 32, 14) * unit);
                // Pixels outside the square keep the zeros the buffer was filled with, so they are
                // fully transparent.
                if (square <= 0) continue;
                const double d = std::hypot(ux - 32, uy - 32);
                // The ring covers distances 14 to 20 from the centre and the bar reaches only 12,
                // which leaves a gap of 2 units between them.
                const double on_ring = coverage((std::abs(d - 17) - 3) * unit);
                const double on_bar =
                    coverage(rounded_box_distance(ux, uy, 32, 32, 3, 12, 3) * unit);
                auto* px = &out.rgba[static_cast<std::size_t>((y * n + x) * 4)];
                for (int c = 0; c < 3; ++c) {
                    double v = paper[c];
                    v += (ring[c] - v) * on_ring;
                    v += (bar[c] - v) * on_bar;
                    px[c] = static_cast<std::uint8_t>(std::lround(v));
                }
                // Only alpha carries the square's soft edge; the colour is not multiplied by it,
                // as GdkPixbuf expects. A half covered pixel gets alpha 128 with its full colour.
                px[3] = static_cast<std::uint8_t>(std::lround(255 * square));
            }
        }
        return out;
    }();
    return icon;
}

Result<void> set_window_icon(GtkWidget* window) {
    if (!window || !GTK_IS_WINDOW(window)) return fail("not a toplevel window");
    const auto& icon = app_icon();
    // The pixbuf reads the buffer by the width, height and row length given to it, so a size
    // mismatch would make it read past the end.
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return fail("the embedded icon has the wrong size");
    GdkPixbuf* source = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    if (!source) return fail("the embedded icon could not be converted");
    // X caps one property write at 256 Ki longs, which the 512 px image alone
    // exceeds: GDK would then set no icon at all. These sizes fit together.
    GList* sizes = nullptr;
    // These come to 89,600 pixels at one long each, plus a width and a height for each size:
    // 89,612 of the 262,144 allowed. A size that cannot be scaled is left out.
    for (int side : {256, 128, 64, 48, 32, 16}) {
        if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, side, side, GDK_INTERP_HYPER))
            sizes = g_list_append(sizes, scaled);
    }
    g_object_unref(source);
    if (!sizes) return fail("the icon could not be scaled");
    gtk_window_set_icon_list(GTK_WINDOW(window), sizes);
    // GTK takes its own references to the images, so both the list and the references held here
    // are released.
    g_list_free_full(sizes, g_object_unref);
    return {};
}

Result<std::filesystem::path> app_icon_folder(std::string_view name) {
    static std::mutex mutex;
    // The temporary file's name is fixed, so two threads writing the same icon at once would spoil
    // each other's file.
    std::lock_guard lock(mutex);
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "orvel-voice";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    auto file = dir / fmt::format("{}.png", name);
    // An icon already there is reused as it is; a changed drawing does not replace it.
    if (std::filesystem::is_regular_file(file, ec)) return dir;
    const auto& icon = app_icon();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    GError* error = nullptr;
    auto tmp = file;
    tmp += ".tmp";
    bool ok = gdk_pixbuf_save(pixbuf, tmp.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(fmt::format("cannot write the icon: {}", message));
    }
    // The rename puts the finished PNG in place in one step, so a reader does not meet a
    // half-written file under the final name.
    std::filesystem::rename(tmp, file, ec);
    if (ec) return fail(fmt::format("cannot write the icon: {}", ec.message()));
    return dir;
}

}  // namespace orvel::app
