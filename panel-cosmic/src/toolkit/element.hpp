#pragma once
// The element tree a view returns: plain records the toolkit lays out and
// paints, and tests read. A button carries the message it emits.
#include <any>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/canvas.hpp"
#include "toolkit/color.hpp"
#include "toolkit/theme.hpp"

namespace orvel::panel_cosmic::toolkit {

struct Padding {
    float top = 0, right = 0, bottom = 0, left = 0;
    static Padding all(float v) { return {v, v, v, v}; }
    // Vertical, horizontal.
    static Padding vh(float v, float h) { return {v, h, v, h}; }
    bool operator==(const Padding&) const = default;
};

// A container's look, as a style function gives it for a theme.
struct Appearance {
    std::optional<Rgba> icon_color;
    std::optional<Rgba> text_color;
    std::optional<Rgba> background;
    Rgba border_color{0, 0, 0, 0};
    float border_width = 0;
    std::array<float, 4> radii{0, 0, 0, 0};
    bool shadow = false;
    bool operator==(const Appearance&) const = default;
};
using StyleFn = std::function<Appearance(const Theme&)>;

// Applet texts follow the panel size; body and caption are the menu's.
enum class TextKind { Applet, Body, Caption };

struct Element;
using Elements = std::vector<Element>;

struct Text {
    std::string text;
    TextKind kind = TextKind::Applet;
};
struct Icon {
    std::string name;
    float size = 16;
};
struct Space {
    float width = 0, height = 0;
};
struct Canvas {
    float width = 0, height = 0;
    std::shared_ptr<const CanvasProgram> program;
};
struct Divider {
    Padding padding;
};
struct Row {
    Elements children;
    float spacing = 0;
    bool center_y = true;
};
struct Column {
    Elements children;
    float spacing = 0;
    Padding padding;
};
struct Container {
    Elements child;  // exactly one
    Padding padding;
    StyleFn style;
    std::optional<float> width, height;
};
enum class ButtonLook { AppletIcon, AppletMenu };
struct Button {
    Elements child;  // exactly one
    std::any on_press;
    ButtonLook look = ButtonLook::AppletMenu;
    Padding padding;
    bool fill_width = false;             // as wide as its parent
    std::optional<float> width, height;  // fixed lengths
};
// Resizes the surface to its content.
struct Autosize {
    Elements child;
    std::string id;
};
// The popup's frame: background, content aligned towards the panel.
struct PopupContainer {
    Elements child;
    float width = 360;
    float min_height = 1, max_height = 1000;
};

struct Element {
    std::variant<Text, Icon, Space, Canvas, Divider, Row, Column, Container, Button, Autosize,
                 PopupContainer>
        node;
    template <class T>
    Element(T n) : node(std::move(n)) {}
};

}  // namespace orvel::panel_cosmic::toolkit
