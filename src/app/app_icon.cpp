#include "app/app_icon.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <cmath>
#include <mutex>

namespace orvel::app {

const shell::WindowIcon& app_icon() {
    static const shell::WindowIcon icon = [] {
        constexpr int n = 512;
        constexpr double r = n / 2.0;
        shell::WindowIcon out{n, n, std::vector<std::uint8_t>(std::size_t{n} * n * 4, 0)};
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                double dx = x + 0.5 - r, dy = y + 0.5 - r;
                double d = std::sqrt(dx * dx + dy * dy);
                if (d > r - 8) continue;
                auto* px = &out.rgba[static_cast<std::size_t>((y * n + x) * 4)];
                bool bar = std::abs(dx) < 40 && std::abs(dy) < 128;
                px[0] = bar ? 0xf2 : 0xe0;
                px[1] = bar ? 0xed : 0x76;
                px[2] = bar ? 0xe3 : 0x2f;
                double edge = (r - 8) - d;
                px[3] = edge < 1.0 ? static_cast<std::uint8_t>(255 * edge) : 255;
            }
        }
        return out;
    }();
    return icon;
}

Result<void> set_window_icon(GtkWidget* window) {
    if (!window || !GTK_IS_WINDOW(window)) return fail("not a toplevel window");
    const auto& icon = app_icon();
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return fail("the embedded icon has the wrong size");
    GdkPixbuf* source = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    if (!source) return fail("the embedded icon could not be converted");
    // X caps one property write at 256 Ki longs, which the 512 px image alone
    // exceeds: GDK would then set no icon at all. These sizes fit together.
    GList* sizes = nullptr;
    for (int side : {256, 128, 64, 48, 32, 16}) {
        if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, side, side, GDK_INTERP_HYPER))
            sizes = g_list_append(sizes, scaled);
    }
    g_object_unref(source);
    if (!sizes) return fail("the icon could not be scaled");
    gtk_window_set_icon_list(GTK_WINDOW(window), sizes);
    g_list_free_full(sizes, g_object_unref);
    return {};
}

Result<std::filesystem::path> app_icon_folder(std::string_view name) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "orvel-voice";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    auto file = dir / fmt::format("{}.png", name);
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
    std::filesystem::rename(tmp, file, ec);
    if (ec) return fail(fmt::format("cannot write the icon: {}", ec.message()));
    return dir;
}

}  // namespace orvel::app
