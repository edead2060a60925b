#pragma once
// Reads an element tree as a person would: its texts, icons and drawings in
// order, and its buttons with what they emit.
#include <string>
#include <vector>

#include "app/model.hpp"
#include "toolkit/element.hpp"

namespace orvel::test {

namespace tk = panel_cosmic::toolkit;

// "text:Ready", "icon:orvel-voice@20", "canvas:ProcessingRing@20x20",
// "pill:23x4.6", "divider", in tree order.
std::vector<std::string> describe_tree(const tk::Element& e);

struct SeenButton {
    std::string label;  // the texts inside, joined with a space
    panel_cosmic::app::Message message;
};
std::vector<SeenButton> buttons(const tk::Element& e);

}  // namespace orvel::test
