// The chip's drawings: what each program fills and strokes for its inputs.
#include "chip/drawings.hpp"

#include <gtest/gtest.h>

namespace orvel::test {
namespace {

namespace chip = panel_cosmic::chip;
namespace tk = panel_cosmic::toolkit;

// One recorded drawing call. For a fill the width has no meaning and is stored as 0.
struct Op {
    bool fill;
    tk::Path path;
    tk::Rgba color;
    float width;
};

// Stands in for a real frame: it draws nothing and keeps a copy of each path with its colour and
// width. The calls stay in the order they were made, so tests can check what lies on top of what.
class RecordingFrame final : public tk::Frame {
public:
    std::vector<Op> ops;
    void fill(const tk::Path& p, tk::Rgba c) override { ops.push_back({true, p, c, 0}); }
    void stroke(const tk::Path& p, tk::Rgba c, float w) override {
        ops.push_back({false, p, c, w});
    }
};

// Works for any type with a draw(frame, w, h) method. Each call uses a new frame, so the result
// holds the operations of that one drawing.
template <class Program>
std::vector<Op> draw(const Program& p, float w, float h) {
    RecordingFrame f;
    p.draw(f, w, h);
    return f.ops;
}

TEST(Drawings, NothingIsDrawnOnATinyCanvas) {
    chip::WaveformCanvas wave;
    // One side below 1 is enough to skip the drawing, whichever side it is; 0.9 by 0.9 is skipped
    // as well.
    EXPECT_TRUE(draw(wave, 0.5f, 20).empty());
    EXPECT_TRUE(draw(chip::ProcessingRing{}, 20, 0.5f).empty());
    EXPECT_TRUE(draw(chip::CheckGlyph{}, 0.9f, 0.9f).empty());
    EXPECT_TRUE(draw(chip::WarningGlyph{}, 0, 10).empty());
}

TEST(Drawings, TheRingIsAThreeQuarterArcSizedByTheShorterSide) {
    auto g = chip::ring_geometry(16, 16);
    // The line is 0.11 of the shorter side: 16 × 0.11 = 1.76. The radius is half the side less the
    // line, 8 - 1.76 = 6.24, which keeps the whole stroke inside.
    EXPECT_NEAR(g.line_width, 1.76f, 1e-5);
    EXPECT_NEAR(g.radius, 6.24f, 1e-5);
    g = chip::ring_geometry(24, 16);
    EXPECT_NEAR(g.line_width, 1.76f, 1e-5);
    g = chip::ring_geometry(2, 2);
    // 2 × 0.11 would be 0.22, so the lower limit of 0.45 applies and the radius becomes 1 - 0.45.
    EXPECT_NEAR(g.line_width, 0.45f, 1e-6);
    EXPECT_NEAR(g.radius, 0.55f, 1e-6);

    chip::ProcessingRing ring;
    ring.color = tk::rgb8(255, 255, 255, 0.92f);
    ring.phase = 0;
    const auto ops = draw(ring, 16, 16);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_FALSE(ops[0].fill);
    EXPECT_EQ(ops[0].color.a, 0.92f) << "the colour's own alpha";
    // 48 straight steps of 5.625° make up the 270°, and one more point starts the path.
    ASSERT_EQ(ops[0].path.ops.size(), 49u);
    EXPECT_NEAR(ops[0].path.ops[0].a, 8 + 6.24f, 1e-4);  // starts at the phase angle
    EXPECT_NEAR(ops[0].path.ops[48].a, 8, 1e-4);         // ends a quarter short, at 270°
    // Since y grows downwards, 270° is the top of the ring: 8 - 6.24 = 1.76.
    EXPECT_NEAR(ops[0].path.ops[48].b, 8 - 6.24f, 1e-4);
}

TEST(Drawings, CheckAndWarningGlyphs) {
    chip::CheckGlyph check;
    auto ops = draw(check, 16, 16);
    ASSERT_EQ(ops.size(), 1u);
    // The glyph scales with its side. At 16 the stroke is 0.16 of it, and the three points lie at
    // (0.18, 0.52), (0.40, 0.76) and (0.84, 0.24).
    EXPECT_NEAR(ops[0].width, 2.56f, 1e-5);
    const auto& p = ops[0].path.ops;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0].a, 2.88f, 1e-5);
    EXPECT_NEAR(p[0].b, 8.32f, 1e-5);
    EXPECT_NEAR(p[1].a, 6.4f, 1e-5);
    EXPECT_NEAR(p[1].b, 12.16f, 1e-5);
    EXPECT_NEAR(p[2].a, 13.44f, 1e-5);
    EXPECT_NEAR(p[2].b, 3.84f, 1e-5);

    ops = draw(chip::WarningGlyph{}, 10, 10);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].width, 1.5f);
    // The first path must end in a Close so that the outline joins up. The last operation is a
    // filled circle.
    EXPECT_EQ(ops[0].path.ops.back().kind, tk::PathOp::Close);
    EXPECT_TRUE(ops[2].fill);
    EXPECT_EQ(ops[2].path.ops[0].kind, tk::PathOp::Circle);
    EXPECT_NEAR(ops[2].path.ops[0].r, 0.825f, 1e-6);
    EXPECT_NEAR(ops[2].path.ops[0].b, 7.4f, 1e-5);
}

TEST(Drawings, TheWaveformStyleChoosesBarsLineOrRibbon) {
    chip::WaveformCanvas wave;
    // The alpha of 0.3 differs from those the ribbon uses, which lets the checks below tell them
    // apart.
    wave.color = tk::rgb8(10, 20, 30, 0.3f);
    wave.level = 1.7;  // drawn as 1
    wave.style = chip::WaveStyle::Bars;
    auto ops = draw(wave, 38, 26);
    ASSERT_EQ(ops.size(), 9u);
    EXPECT_EQ(ops[0].path.ops[0].kind, tk::PathOp::RoundedRect);
    EXPECT_NEAR(ops[0].path.ops[0].a, 0.95f, 1e-5);
    EXPECT_NEAR(ops[0].path.ops[0].r, 2.5333f / 2, 1e-4);

    wave.style = chip::WaveStyle::Line;
    ops = draw(wave, 38, 26);
    // The line style is a single stroke through 96 points, a tenth of the height wide: 26 gives
    // 2.6.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].path.ops.size(), 96u);
    EXPECT_NEAR(ops[0].width, 2.6f, 1e-5);

    wave.style = chip::WaveStyle::Ribbon;
    ops = draw(wave, 38, 26);
    ASSERT_EQ(ops.size(), 3u);  // glow, body, outline
    EXPECT_FALSE(ops[0].fill);
    // The ribbon sets its own alphas of 0.5, 0.9 and 0.95 in place of the colour's 0.3, while the
    // red part is passed through unchanged.
    EXPECT_NEAR(ops[0].color.a, 0.5f, 1e-6);
    EXPECT_TRUE(ops[1].fill);
    EXPECT_NEAR(ops[1].color.a, 0.9f, 1e-6);
    EXPECT_NEAR(ops[2].color.a, 0.95f, 1e-6);
    EXPECT_EQ(ops[1].path.ops.size(), 193u);  // 192 points and the close
    EXPECT_EQ(ops[1].color.r, wave.color.r);
}

}  // namespace
}  // namespace orvel::test
