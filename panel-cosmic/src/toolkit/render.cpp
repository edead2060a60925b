/*
 * Lays out and paints an element tree with Cairo and Pango. `measure` walks the tree to find the
 * size an element wants within a width; `paint` walks it again with a rectangle for each element,
 * calling `measure` on the children to place them. No layout is stored between the two, so a
 * change to the size rules of one has to be made in the other as well. While painting, each button
 * adds its rectangle and message to the hit list, and the text colour is handed down from parent
 * to child.
 */
#include "toolkit/render.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "toolkit/icons.hpp"

namespace orvel::panel_cosmic::toolkit {
namespace {

// As a width limit this asks for the natural size. It stays infinite when paddings are subtracted,
// so the `isfinite` tests further down still recognise it.
constexpr float kUnbounded = std::numeric_limits<float>::infinity();

void set_color(cairo_t* cr, Rgba c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// Adds a rounded rectangle to the current path and leaves filling or stroking to the caller. The
// radii run clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
// Each is limited to half the shorter side, so 999 on a 200 by 28 box becomes 14 and the ends are
// half circles.
void rounded(cairo_t* cr, Rect r, std::array<float, 4> radii) {
    const float limit = std::min(r.width, r.height) / 2.0f;
    auto rad = [&](int i) { return std::clamp(radii[static_cast<std::size_t>(i)], 0.0f, limit); };
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    // Without a new sub-path the first arc would be joined by a line to the current point, if
    // there is one.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - rad(1), y + rad(1), rad(1), -M_PI / 2, 0);
    cairo_arc(cr, x + w - rad(2), y + h - rad(2), rad(2), 0, M_PI / 2);
    cairo_arc(cr, x + rad(3), y + h - rad(3), rad(3), M_PI / 2, M_PI);
    cairo_arc(cr, x + rad(0), y + rad(0), rad(0), M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The canvas programs' paths, in Cairo.
class CairoFrame final : public Frame {
public:
    CairoFrame(cairo_t* cr) : cr_(cr) {}
    // Filling and stroking both use up the path in Cairo, so each call traces the path afresh.
    void fill(const Path& p, Rgba c) override {
        trace(p);
        set_color(cr_, c);
        cairo_fill(cr_);
    }
    void stroke(const Path& p, Rgba c, float width) override {
        trace(p);
        set_color(cr_, c);
        cairo_set_line_width(cr_, width);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr_);
    }

private:
    void trace(const Path& p) {
        // Earlier painting can leave a current point behind, as text does with its move; the shape
        // must not start from it.
        cairo_new_path(cr_);
        for (const auto& op : p.ops) {
            switch (op.kind) {
                case PathOp::Move: cairo_move_to(cr_, op.a, op.b); break;
                case PathOp::Line: cairo_line_to(cr_, op.a, op.b); break;
                case PathOp::Close: cairo_close_path(cr_); break;
                case PathOp::Circle:
                    // Keeps the circle from being tied to the previous point by a straight line.
                    cairo_new_sub_path(cr_);
                    cairo_arc(cr_, op.a, op.b, op.r, 0, 2 * M_PI);
                    break;
                case PathOp::RoundedRect:
                    rounded(cr_, {op.a, op.b, op.c, op.d}, {op.r, op.r, op.r, op.r});
                    break;
            }
        }
    }
    cairo_t* cr_;
};

struct SurfaceUnref {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

}  // namespace

// The state behind `Renderer`: the theme and applet text size are set once at construction,
// `icons` grows as icons are drawn, and `pointer` is replaced on each `Renderer::paint`. The
// scratch context exists so that texts can be measured when no target is at hand.
struct Renderer::Impl {
    Theme theme;
    float applet_px = 14;
    cairo_surface_t* scratch = nullptr;
    cairo_t* scratch_cr = nullptr;
    // Keyed by name and size, as in "name@16". A null entry records an icon that couldn't be
    // loaded; `unique_ptr` doesn't call its deleter for null.
    std::map<std::string, std::unique_ptr<cairo_surface_t, SurfaceUnref>> icons;
    std::optional<std::pair<float, float>> pointer;

    // Gives a new layout that the caller must release with `g_object_unref`. Both measuring and
    // painting go through here, so they agree on font, wrapping and line height. Applet texts get
    // no width and therefore stay on one line unless they contain line breaks; body and caption
    // texts wrap at `max_width` when it is finite.
    PangoLayout* layout(cairo_t* cr, const Text& t, float max_width) {
        PangoLayout* l = pango_cairo_create_layout(cr);
        float px = applet_px;
        if (t.kind == TextKind::Body) px = theme.body_size;
        if (t.kind == TextKind::Caption) px = theme.caption_size;
        PangoFontDescription* font = pango_font_description_from_string("Sans");
        // An absolute size is in device units, not points, so the font resolution doesn't change
        // it. Pango counts in units of 1/PANGO_SCALE.
        pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
        pango_layout_set_font_description(l, font);
        pango_font_description_free(font);
        pango_layout_set_text(l, t.text.c_str(), static_cast<int>(t.text.size()));
        if (t.kind != TextKind::Applet && std::isfinite(max_width)) {
            pango_layout_set_width(l, static_cast<int>(max_width * PANGO_SCALE));
            pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        }
        if (t.kind != TextKind::Applet) {
            const float line = t.kind == TextKind::Body ? theme.body_line : theme.caption_line;
            pango_layout_set_line_spacing(l, 0);
            PangoAttrList* attrs = pango_attr_list_new();
            // The list takes over the inserted attribute, and the layout holds its own reference
            // to the list, so only the list is released here.
            pango_attr_list_insert(
                attrs, pango_attr_line_height_new_absolute(static_cast<int>(line * PANGO_SCALE)));
            pango_layout_set_attributes(l, attrs);
            pango_attr_list_unref(attrs);
        }
        return l;
    }

    Size text_size(const Text& t, float max_width) {
        PangoLayout* l = layout(scratch_cr, t, max_width);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(l, &w, &h);
        g_object_unref(l);
        return {static_cast<float>(w), static_cast<float>(h)};
    }

    // Returns a borrowed surface, owned by the map, or null when no usable file exists. Callers
    // must not destroy it.
    cairo_surface_t* icon(const std::string& name, int size) {
        const std::string key = name + "@" + std::to_string(size);
        auto it = icons.find(key);
        if (it != icons.end()) return it->second.get();
        cairo_surface_t* s = nullptr;
        if (auto file = find_icon(name, size)) {
            s = cairo_image_surface_create_from_png(file->path.c_str());
            // Cairo reports a bad or unreadable PNG through the status of a surface that is never
            // null, so the status has to be checked before the surface is kept.
            if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(s);
                s = nullptr;
            }
        }
        // Null is stored as well, so a missing icon costs one lookup and not one for each repaint.
        icons.emplace(key, std::unique_ptr<cairo_surface_t, SurfaceUnref>(s));
        return s;
    }

    Size measure(const Element& e, float max_w);
    void paint(cairo_t* cr, const Element& e, Rect r, Rgba text, std::vector<Hit>& hits);
};

// Gives the outer size of an element, paddings included, for the width `max_w`. The limit is an
// offer, not a cap: fixed sizes and rows of fixed parts can come out wider.
Size Renderer::Impl::measure(const Element& e, float max_w) {
    return std::visit(
        [&](const auto& n) -> Size {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Text>) {
                return text_size(n, max_w);
            } else if constexpr (std::is_same_v<N, Icon>) {
                return {n.size, n.size};
            } else if constexpr (std::is_same_v<N, Space>) {
                return {n.width, n.height};
            } else if constexpr (std::is_same_v<N, Canvas>) {
                return {n.width, n.height};
            } else if constexpr (std::is_same_v<N, Divider>) {
                // Takes the full width on offer. With no limit there is nothing to fill, so only
                // the side paddings count.
                const float w = std::isfinite(max_w) ? max_w : n.padding.left + n.padding.right;
                return {w, 1 + n.padding.top + n.padding.bottom};
            } else if constexpr (std::is_same_v<N, Row>) {
                // Fixed parts first; texts share what is left.
                float fixed =
                    n.spacing * static_cast<float>(n.children.empty() ? 0 : n.children.size() - 1);
                Size out{0, 0};
                for (const auto& c : n.children) {
                    if (std::holds_alternative<Text>(c.node)) continue;
                    // Parts other than texts are asked for their natural width, whatever the
                    // limit, because the room for texts is known only after them.
                    const auto s = measure(c, kUnbounded);
                    fixed += s.width;
                    out.height = std::max(out.height, s.height);
                }
                out.width = fixed;
                for (const auto& c : n.children) {
                    if (!std::holds_alternative<Text>(c.node)) continue;
                    // With a limit of 328, one 16-wide icon and a spacing of 8, `fixed` is 24 and
                    // the text may take 304. The floor of 1 keeps the limit positive, since Pango
                    // reads a negative width as no limit.
                    const auto s = measure(
                        c, std::isfinite(max_w) ? std::max(max_w - fixed, 1.0f) : kUnbounded);
                    out.width += s.width;
                    out.height = std::max(out.height, s.height);
                }
                return out;
            } else if constexpr (std::is_same_v<N, Column>) {
                const float inner = max_w - n.padding.left - n.padding.right;
                Size out{0, n.padding.top + n.padding.bottom};
                for (std::size_t i = 0; i < n.children.size(); ++i) {
                    const auto s = measure(n.children[i], inner);
                    out.width = std::max(out.width, s.width);
                    // Spacing goes between children only, hence none before the first.
                    out.height += s.height + (i ? n.spacing : 0);
                }
                out.width += n.padding.left + n.padding.right;
                // Under a finite limit a column is at least as wide as the limit, which lets it
                // fill a popup even when its contents are narrow.
                if (std::isfinite(max_w)) out.width = std::max(out.width, max_w);
                return out;
            } else if constexpr (std::is_same_v<N, Container>) {
                const auto s = n.child.empty()
                                   ? Size{}
                                   : measure(n.child[0], max_w - n.padding.left - n.padding.right);
                // A fixed width or height is the outer one and already includes the padding: width
                // 30 with padding 4 on each side stays 30.
                return {n.width.value_or(s.width + n.padding.left + n.padding.right),
                        n.height.value_or(s.height + n.padding.top + n.padding.bottom)};
            } else if constexpr (std::is_same_v<N, Button>) {
                // A button of fixed width limits its child by that width and not by the parent's
                // offer.
                const float inner = n.width ? *n.width - n.padding.left - n.padding.right
                                            : max_w - n.padding.left - n.padding.right;
                const auto s = n.child.empty() ? Size{} : measure(n.child[0], inner);
                float w = s.width + n.padding.left + n.padding.right;
                // Filling needs a finite limit; without one the button falls back to its natural
                // width. A fixed `width` wins over both.
                if (n.fill_width && std::isfinite(max_w)) w = max_w;
                return {n.width.value_or(w),
                        n.height.value_or(s.height + n.padding.top + n.padding.bottom)};
            } else if constexpr (std::is_same_v<N, Autosize>) {
                return n.child.empty() ? Size{} : measure(n.child[0], max_w);
            } else {
                const auto s = n.child.empty() ? Size{} : measure(n.child[0], n.width);
                // Only the height follows the content, within its bounds: content 900 high with a
                // maximum of 700 gives 700.
                return {n.width, std::clamp(s.height, n.min_height, n.max_height)};
            }
        },
        e.node);
}

// Draws `e` into `r`, which the parent has already worked out, and appends the buttons met on the
// way to `hits`. `text` is the inherited colour for texts, symbolic icons and dividers.
void Renderer::Impl::paint(cairo_t* cr, const Element& e, Rect r, Rgba text,
                           std::vector<Hit>& hits) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Text>) {
                // The spare pixel keeps a text whose box is exactly its measured width from
                // wrapping through rounding.
                PangoLayout* l = layout(cr, n, r.width + 1);
                set_color(cr, text);
                cairo_move_to(cr, r.x, r.y);
                pango_cairo_show_layout(cr, l);
                g_object_unref(l);
            } else if constexpr (std::is_same_v<N, Icon>) {
                cairo_surface_t* s = icon(n.name, static_cast<int>(n.size));
                if (s == nullptr) return;
                const double iw = cairo_image_surface_get_width(s);
                cairo_save(cr);
                cairo_translate(cr, r.x, r.y);
                // Both axes are scaled by the width ratio, so the picture keeps its proportions: a
                // 48-pixel file shown at size 32 is scaled by two thirds.
                cairo_scale(cr, n.size / iw, n.size / iw);
                if (n.name.ends_with("-symbolic")) {
                    set_color(cr, text);
                    // Only the picture's alpha is used here and the colour comes from `text`, so
                    // symbolic icons follow the surrounding text.
                    cairo_mask_surface(cr, s, 0, 0);
                } else {
                    cairo_set_source_surface(cr, s, 0, 0);
                    cairo_paint(cr);
                }
                cairo_restore(cr);
            } else if constexpr (std::is_same_v<N, Canvas>) {
                // The program draws from its own origin at 0, 0. Restoring also undoes the round
                // caps and joins set by `CairoFrame::stroke`, which would otherwise carry over to
                // later strokes.
                cairo_save(cr);
                cairo_translate(cr, r.x, r.y);
                CairoFrame frame(cr);
                if (n.program) n.program->draw(frame, n.width, n.height);
                cairo_restore(cr);
            } else if constexpr (std::is_same_v<N, Divider>) {
                cairo_rectangle(cr, r.x + n.padding.left, r.y + n.padding.top,
                                r.width - n.padding.left - n.padding.right, 1);
                // The line takes the hue of the text but a fixed opacity of 0.15, whatever the
                // alpha of the text is.
                set_color(cr, {text.r, text.g, text.b, 0.15f});
                cairo_fill(cr);
            } else if constexpr (std::is_same_v<N, Row>) {
                float x = r.x;
                // Repeats the sum from `measure`, this time against the width really given, so
                // texts wrap as they did when the row was measured.
                float fixed =
                    n.spacing * static_cast<float>(n.children.empty() ? 0 : n.children.size() - 1);
                for (const auto& c : n.children)
                    if (!std::holds_alternative<Text>(c.node))
                        fixed += measure(c, kUnbounded).width;
                for (const auto& c : n.children) {
                    const bool is_text = std::holds_alternative<Text>(c.node);
                    const auto s =
                        measure(c, is_text ? std::max(r.width - fixed, 1.0f) : kUnbounded);
                    // A child 16 high in a row 28 high starts 6 below the top.
                    const float y = n.center_y ? r.y + (r.height - s.height) / 2 : r.y;
                    paint(cr, c, {x, y, s.width, s.height}, text, hits);
                    x += s.width + n.spacing;
                }
            } else if constexpr (std::is_same_v<N, Column>) {
                float y = r.y + n.padding.top;
                const float inner = r.width - n.padding.left - n.padding.right;
                for (const auto& c : n.children) {
                    const auto s = measure(c, inner);
                    // Children get the full inner width instead of their own, so a button placed
                    // directly in a column reacts across the whole column.
                    paint(cr, c, {r.x + n.padding.left, y, inner, s.height}, text, hits);
                    y += s.height + n.spacing;
                }
            } else if constexpr (std::is_same_v<N, Container>) {
                Rgba inner_text = text;
                if (n.style) {
                    // The style function is called on each paint, after which background, border
                    // and content are drawn in that order so that the content ends up on top.
                    const Appearance a = n.style(theme);
                    if (a.background) {
                        rounded(cr, r, a.radii);
                        set_color(cr, *a.background);
                        cairo_fill(cr);
                    }
                    if (a.border_width > 0 && a.border_color.a > 0) {
                        // A stroke lies half on each side of its path. Moving the path in by half
                        // the width keeps the border inside `r`: with width 1 and x at 10 the path
                        // runs at 10.5 and covers 10 to 11.
                        const float b = a.border_width / 2;
                        rounded(cr, {r.x + b, r.y + b, r.width - 2 * b, r.height - 2 * b}, a.radii);
                        set_color(cr, a.border_color);
                        cairo_set_line_width(cr, a.border_width);
                        cairo_stroke(cr);
                    }
                    // The colour holds for everything below this container until a nested one sets
                    // its own; an unset colour passes the inherited one on.
                    if (a.text_color) inner_text = *a.text_color;
                }
                if (n.child.empty()) return;
                const float iw = r.width - n.padding.left - n.padding.right;
                const auto s = measure(n.child[0], iw);
                const float ih = r.height - n.padding.top - n.padding.bottom;
                paint(cr, n.child[0],
                      {r.x + n.padding.left,
                       r.y + n.padding.top + std::max(0.0f, (ih - s.height) / 2),
                       std::max(iw, s.width), s.height},
                      inner_text, hits);
            } else if constexpr (std::is_same_v<N, Button>) {
                // The whole rectangle, padding included, reacts to presses. It is added before the
                // child is painted, so a button nested inside comes later in the list.
                hits.push_back({r, n.on_press});
                // No pointer means no hover. The highlight is drawn before the child and so lies
                // beneath it.
                const bool hover = pointer && r.contains(pointer->first, pointer->second);
                if (hover) {
                    rounded(cr, r, {8, 8, 8, 8});
                    set_color(cr, {1, 1, 1, n.look == ButtonLook::AppletMenu ? 0.08f : 0.06f});
                    cairo_fill(cr);
                }
                if (n.child.empty()) return;
                const float iw = r.width - n.padding.left - n.padding.right;
                const auto s = measure(n.child[0], iw);
                const float ih = r.height - n.padding.top - n.padding.bottom;
                // Icon buttons centre their child and menu buttons start it at the left padding.
                // In an icon button 44 wide with padding 8, a child 16 wide has 28 to sit in and
                // starts at 8 + 6 = 14.
                const float x = n.look == ButtonLook::AppletIcon
                                    ? r.x + n.padding.left + (iw - s.width) / 2
                                    : r.x + n.padding.left;
                paint(cr, n.child[0],
                      {x, r.y + n.padding.top + (ih - s.height) / 2, n.fill_width ? iw : s.width,
                       s.height},
                      text, hits);
            } else if constexpr (std::is_same_v<N, Autosize>) {
                if (!n.child.empty()) paint(cr, n.child[0], r, text, hits);
            } else if constexpr (std::is_same_v<N, Space>) {
                // Room only.
            } else {
                rounded(cr, r, {12, 12, 12, 12});
                set_color(cr, {0.11f, 0.11f, 0.11f, 0.98f});
                // The path is kept after filling because the outline below strokes the same shape.
                cairo_fill_preserve(cr);
                set_color(cr, {1, 1, 1, 0.12f});
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
                // The popup's frame has fixed dark colours, so the text colour starts again from
                // near white and the inherited one is dropped.
                if (!n.child.empty()) paint(cr, n.child[0], r, {0.95f, 0.95f, 0.95f, 1}, hits);
            }
        },
        e.node);
}

Renderer::Renderer(Theme theme, const PanelInfo& panel) : impl_(new Impl) {
    impl_->theme = theme;
    switch (panel.size) {
        case PanelSize::XS: impl_->applet_px = 12; break;
        case PanelSize::S:
        case PanelSize::M: impl_->applet_px = 14; break;
        case PanelSize::L: impl_->applet_px = 16; break;
        case PanelSize::XL: impl_->applet_px = 18; break;
        case PanelSize::Custom:
            // A custom size of 40 gives 16 pixel text; 20 would give 8 and is raised to 11, and
            // sizes from 50 up stay at 20.
            impl_->applet_px = std::clamp(static_cast<float>(panel.custom) * 0.4f, 11.0f, 20.0f);
            break;
    }
    // One pixel is enough, as this surface is only measured against and never painted on.
    impl_->scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    impl_->scratch_cr = cairo_create(impl_->scratch);
}

// The scratch context and surface are raw Cairo references and must be released by hand; the icon
// surfaces go with the map when `impl_` is deleted.
Renderer::~Renderer() {
    cairo_destroy(impl_->scratch_cr);
    cairo_surface_destroy(impl_->scratch);
    delete impl_;
}

Size Renderer::measure(const Element& e, float max_width) {
    return impl_->measure(e, max_width);
}

// `pointer` has to be in the same coordinates as `area`, as it is compared with the button
// rectangles. `hits` is added to and not cleared here, so entries from an earlier paint stay
// unless the caller empties it.
void Renderer::paint(cairo_t* cr, const Element& e, Rect area,
                     std::optional<std::pair<float, float>> pointer, std::vector<Hit>& hits) {
    impl_->pointer = pointer;
    impl_->paint(cr, e, area, {0.95f, 0.95f, 0.95f, 1}, hits);
}

}  // namespace orvel::panel_cosmic::toolkit
