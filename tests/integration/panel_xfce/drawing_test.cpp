// The chip's own drawings as the plug-in paints them: its draw handlers are
// run by GTK into an image, and the pixels are measured against the ring's
// radius and width, the accent pill's corners and colour, and the bars.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "xfce_world.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json drawing_idle(json extra = json::object()) {
    json j = {{"State", "Dormant"},  {"ModeName", "Plain"}, {"SessionKind", "dictation"},
              {"StatusMessage", ""}, {"Attempt", 1},        {"Level", 0.0},
              {"PillScale", 1.0},    {"AccentColor", ""}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j;
}

class XfceDrawing : public XfceWorld {
protected:
    void SetUp() override {
        XfceWorld::SetUp();
        service.emplace(env, drawing_idle());
        plugin.emplace(env);
        plugin->wait_chip(label_is("Plain"));
    }
    Image draw(const std::string& which, int w, int h) {
        const auto png = env.root() / (which + std::to_string(++shots_) + ".png");
        EXPECT_EQ(plugin->ask("draw " + which + " " + png.string()),
                  "drawn " + std::to_string(w) + "x" + std::to_string(h));
        return load_png(png);
    }
    // Waits until the widget is on screen with its new size (GTK paints
    // only a mapped widget).
    void wait_allocated(const std::string& part, int w, int h) {
        plugin->wait_chip([&](const json& c) {
            return c[part]["mapped"].get<bool>() && c[part]["allocated"] == json::array({w, h});
        });
    }
    std::optional<ServiceHost> service;
    std::optional<PluginHarness> plugin;
    int shots_ = 0;
};

// The stroke's painted coverage: its mean distance from the centre weighted
// by alpha, and the painted area over the stroke's alpha.
struct RingMeasure {
    double mean_radius = 0;
    double area = 0;
    double inner = 1e9, outer = 0;  // painted distance range (alpha > 0.05)
};

RingMeasure measure_ring(const Image& img, double stroke_alpha) {
    RingMeasure m;
    double weight = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double a = img.alpha(x, y);
            if (a <= 0) continue;
            const double r = std::hypot(x + 0.5 - img.width / 2.0, y + 0.5 - img.height / 2.0);
            m.mean_radius += a * r;
            weight += a;
            if (a > 0.05) {
                m.inner = std::min(m.inner, r);
                m.outer = std::max(m.outer, r);
            }
        }
    m.mean_radius /= weight;
    m.area = weight / stroke_alpha;
    return m;
}

TEST_F(XfceDrawing, ProcessingRingRadiusAndWidth) {
    struct Ring {
        double scale;
        int side;
        double radius, width;
    };
    // The areas a pill scale of 0.6, 1 and 2 gives the busy chip.
    for (const Ring& ring :
         {Ring{1.0, 16, 5.85, 1.75}, Ring{2.0, 24, 9.45, 2.646}, Ring{0.6, 12, 4.05, 1.75}}) {
        SCOPED_TRACE(ring.side);
        service->publish(drawing_idle({{"State", "Processing"}, {"PillScale", ring.scale}}));
        wait_allocated("bars", ring.side, ring.side);
        const Image img = draw("bars", ring.side, ring.side);
        const RingMeasure m = measure_ring(img, 0.92);
        // Three quarters of a circle of this radius and width, with round caps.
        const double area = 1.5 * std::numbers::pi * ring.radius * ring.width +
                            std::numbers::pi * ring.width * ring.width / 4;
        EXPECT_NEAR(m.area, area, 0.06 * area);
        EXPECT_NEAR(m.mean_radius, ring.radius, 0.2);
        EXPECT_GT(m.inner, ring.radius - ring.width / 2 - 1.0);
        EXPECT_LT(m.outer, ring.radius + ring.width / 2 + 1.0);
        double top = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) top = std::max(top, img.alpha(x, y));
        EXPECT_NEAR(top, 0.92, 0.01) << "the ring's alpha";
    }
}

TEST_F(XfceDrawing, RingTakesTheProcessingTextColour) {
    service->publish(drawing_idle({{"State", "Processing"}}));
    plugin->wait_chip(label_is("Transcribing…"));
    wait_allocated("bars", 16, 16);
    auto white = draw("bars", 16, 16);
    service->publish({{"Attempt", 2}});
    plugin->wait_chip(label_is("Trying again… (2)"));
    auto red = draw("bars", 16, 16);
    auto strongest = [](const Image& img) {
        int bx = 0, by = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (img.alpha(x, y) > img.alpha(bx, by)) bx = x, by = y;
        return img.rgb(bx, by);
    };
    EXPECT_EQ(strongest(white), (std::array<int, 3>{255, 255, 255}));
    const auto r = strongest(red);
    EXPECT_NEAR(r[0], 224, 2);
    EXPECT_NEAR(r[1], 97, 2);
    EXPECT_NEAR(r[2], 92, 2);
}

TEST_F(XfceDrawing, AccentPillCornersAndColour) {
    struct Pill {
        double scale;
        int w, h;
        double radius;
    };
    service->publish({{"AccentColor", "#5B8DEF"}});
    wait_allocated("dash", 18, 3);
    EXPECT_TRUE(wait_until(
        [&] {
            return draw("dash", 18, 3).rgb(9, 1) == std::array<int, 3>{91, 141, 239};
        },
        20s, 20ms))
        << "the mode's accent never reached the pill";
    for (const Pill& p : {Pill{1.0, 18, 3, 1.5}, Pill{0.6, 14, 2, 1.0}, Pill{2.0, 28, 5, 2.5}}) {
        SCOPED_TRACE(p.w);
        service->publish(drawing_idle({{"PillScale", p.scale}, {"AccentColor", "#5B8DEF"}}));
        wait_allocated("dash", p.w, p.h);
        const Image img = draw("dash", p.w, p.h);
        // A rectangle with four rounded corners of this radius.
        const double area = p.w * p.h - (4 - std::numbers::pi) * p.radius * p.radius;
        // Cairo flattens the arcs a little inside: well below the change of
        // area a radius half a pixel off makes.
        EXPECT_NEAR(img.alpha_sum(), area, 0.6);
        EXPECT_LT(img.alpha(0, 0), 0.8) << "the corner is round";
        EXPECT_EQ(img.alpha(p.w / 2, p.h / 2), 1.0) << "opaque";
        EXPECT_EQ(img.rgb(p.w / 2, p.h / 2), (std::array<int, 3>{91, 141, 239}));
    }
    // Dictation off dims the chip, not the pill.
    service->publish({{"DictationEnabled", false}});
    plugin->wait_chip([](const json& c) { return c["opacity"].get<double>() < 0.6; });
    EXPECT_EQ(draw("dash", 28, 5).alpha(14, 2), 1.0);
    // A command session paints the pill violet.
    service->publish({{"SessionKind", "command"}});
    plugin->wait_chip([](const json& c) {
        return c["box_css"].get<std::string>().find("167,139,250") != std::string::npos;
    });
    EXPECT_EQ(draw("dash", 28, 5).rgb(14, 2), (std::array<int, 3>{167, 139, 250}));
    // Without an accent the default one.
    service->publish({{"SessionKind", "dictation"}, {"AccentColor", ""}});
    plugin->wait_chip([](const json& c) {
        return c["box_css"].get<std::string>().find("167,139,250") == std::string::npos;
    });
    EXPECT_EQ(draw("dash", 28, 5).rgb(14, 2), (std::array<int, 3>{90, 158, 196}));
}

// Column alphas of one row.
std::vector<double> row(const Image& img, int y) {
    std::vector<double> out;
    for (int x = 0; x < img.width; ++x) out.push_back(img.alpha(x, y));
    return out;
}

TEST_F(XfceDrawing, WaveformStyles) {
    // Loud enough that the outer bars reach well past the middle row.
    service->publish(
        drawing_idle({{"State", "Recording"}, {"Level", 1.0}, {"WaveformStyle", "Bars"}}));
    wait_allocated("bars", 38, 26);
    Image bars;
    ASSERT_TRUE(wait_until(
        [&] {
            bars = draw("bars", 38, 26);
            // The smoothed level has risen: the first bar reaches row 10,
            // which a silent one (11.44 .. 14.56) does not.
            return bars.alpha(1, 10) == 1.0;
        },
        20s, 20ms));
    // Gap 1.9 and bar width 2.5333: the first bar covers 0.95 .. 3.4833, the
    // second starts at 5.3833.
    const auto r = row(bars, 13);
    EXPECT_NEAR(r[0], 0.05, 0.03);
    EXPECT_EQ(r[1], 1.0);
    EXPECT_EQ(r[2], 1.0);
    EXPECT_NEAR(r[3], 0.4833, 0.03);
    EXPECT_NEAR(r[4], 0.0, 0.01);
    EXPECT_NEAR(r[5], 0.6167, 0.03);
    EXPECT_EQ(r[6], 1.0);
    const double bar_area = bars.alpha_sum();

    struct Style {
        const char* text;
        const char* drawn;  // "bars", "line" or "ribbon"
    };
    for (const Style& s :
         {Style{"RoundedBars", "bars"}, Style{"Line", "line"}, Style{"Hairline", "line"},
          Style{"Ramp", "ribbon"}, Style{"bars", "ribbon"}, Style{"", "ribbon"},
          Style{"Waves", "ribbon"}}) {
        SCOPED_TRACE(s.text);
        service->publish({{"WaveformStyle", s.text}, {"ModeName", std::string("style ") + s.text}});
        plugin->wait_chip([&](const json& c) {
            return c["label"].get<std::string>().starts_with(std::string("style ") + s.text + " ");
        });
        const Image img = draw("bars", 38, 26);
        const double area = img.alpha_sum();
        const std::string drawn = s.drawn;
        if (drawn == "bars") {
            EXPECT_NEAR(img.alpha(4, 13), 0.0, 0.01) << "the gap between the first two bars";
            EXPECT_EQ(img.alpha(1, 13), 1.0);
        } else if (drawn == "line") {
            // One stroke 2.6 wide across the area.
            EXPECT_GT(area, 38 * 2.6 * 0.8);
            EXPECT_LT(area, 0.6 * bar_area);
        } else {
            // The filled ribbon is much larger than the line and spans the gaps.
            EXPECT_GT(area, 250.0);
            EXPECT_GT(img.alpha(4, 13), 0.5);
            EXPECT_GT(img.alpha(19, 13), 0.5) << "the ribbon's middle";
        }
    }
}

}  // namespace
}  // namespace orvel::test
