#pragma once
// Lays an element tree out and paints it with Cairo and Pango; remembers
// where the buttons are so a click finds its message.
#include <any>
#include <optional>
#include <vector>

#include "toolkit/core.hpp"
#include "toolkit/element.hpp"
#include "toolkit/theme.hpp"

typedef struct _cairo cairo_t;

namespace orvel::panel_cosmic::toolkit {

struct Size {
    float width = 0, height = 0;
};
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(float px, float py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};
struct Hit {
    Rect rect;
    std::any message;
};

class Renderer {
public:
    Renderer(Theme theme, const PanelInfo& panel);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The size the tree wants within `max_width`.
    Size measure(const Element& e, float max_width);
    // Paints into `cr` over `area`; buttons land in `hits`. `pointer` shows
    // hover on menu items.
    void paint(cairo_t* cr, const Element& e, Rect area,
               std::optional<std::pair<float, float>> pointer, std::vector<Hit>& hits);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace orvel::panel_cosmic::toolkit
