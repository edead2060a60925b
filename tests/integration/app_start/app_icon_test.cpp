// The icon the windows and the tray carry is the picture the menu shows: the
// compiled-in image against the installed SVG drawn by librsvg.
#include "app/app_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;

// Drops its one reference when the scope ends, including when a failed ASSERT returns early. Don't
// copy one: both copies would release the same object.
struct PixbufRef {
    GdkPixbuf* p = nullptr;
    ~PixbufRef() {
        if (p) g_object_unref(p);
    }
};

TEST(AppIcon, TheWindowAndTrayIconIsTheMenuIconsPicture) {
    IsolatedEnv env("orvel-app-icon");
    const auto png = env.root() / "menu-icon.png";
    constexpr int side = 64;
    const auto drawn = run_command(
        {"rsvg-convert", "-w", std::to_string(side), "-h", std::to_string(side), "-o", png.string(),
         std::string(ORVEL_SOURCE_DIR) + "/ui/public/logo/orvel-logo-icon-color.svg"},
        60s);
    ASSERT_TRUE(drawn.status.ok()) << drawn.out;
    PixbufRef menu{gdk_pixbuf_new_from_file(png.c_str(), nullptr)};
    ASSERT_NE(menu.p, nullptr);
    // The loop below steps four bytes a pixel and reads the fourth as alpha, so a picture without
    // alpha would be misread.
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(menu.p));

    const auto& icon = app::app_icon();
    // The pixbuf call takes a bare pointer with no length, so a short buffer has to stop the test
    // here.
    ASSERT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
    // Borrows the icon's bytes without copying or freeing them; they must outlive this pixbuf.
    PixbufRef full{gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr)};
    ASSERT_NE(full.p, nullptr);
    PixbufRef small{gdk_pixbuf_scale_simple(full.p, side, side, GDK_INTERP_HYPER)};
    ASSERT_NE(small.p, nullptr);

    // Colours weighed by coverage, so that the edges' smoothing counts little.
    const auto* a = gdk_pixbuf_read_pixels(menu.p);
    const auto* b = gdk_pixbuf_read_pixels(small.p);
    // Rows may be padded, so each picture is stepped by its own stride.
    const int sa = gdk_pixbuf_get_rowstride(menu.p), sb = gdk_pixbuf_get_rowstride(small.p);
    double worst = 0, sum = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const auto* pa = a + y * sa + x * 4;
            const auto* pb = b + y * sb + x * 4;
            // Red 200 against 100, both at alpha 51, counts as |10200 - 5100| / 255 = 20, not 100.
            double d = std::abs(pa[3] - pb[3]);
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::abs(pa[c] * pa[3] - pb[c] * pb[3]) / 255.0);
            sum += d;
            worst = std::max(worst, d);
        }
    // One pixel off by 255 moves this mean by only 255 / 4096, about 0.06, hence the separate
    // limit on the worst pixel.
    EXPECT_LT(sum / (side * side), 4.0) << "mean difference per pixel";
    EXPECT_LT(worst, 96.0) << "largest difference of one pixel";
}

}  // namespace
}  // namespace orvel::test
