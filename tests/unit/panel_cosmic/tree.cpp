/*
 * Flattens an element tree into plain strings and button records that a test can compare with ==.
 * Each public function starts an empty list and passes it down a depth-first recursion, which
 * appends to it in tree order. The button search uses the text description of a button's content
 * to build its label, so a change to the "text:" prefix affects both.
 */
#include "tree.hpp"

#include <fmt/format.h>

#include <typeinfo>

#include "chip/drawings.hpp"

namespace orvel::test {
namespace {

// Compares the exact dynamic type, so a class derived from one of these gives "?". The canvas must
// have a program, as the pointer is followed unchecked.
std::string canvas_kind(const tk::Canvas& c) {
    const auto& p = *c.program;
    if (typeid(p) == typeid(panel_cosmic::chip::WaveformCanvas)) return "Waveform";
    if (typeid(p) == typeid(panel_cosmic::chip::ProcessingRing)) return "ProcessingRing";
    if (typeid(p) == typeid(panel_cosmic::chip::CheckGlyph)) return "CheckGlyph";
    if (typeid(p) == typeid(panel_cosmic::chip::WarningGlyph)) return "WarningGlyph";
    return "?";
}

void walk(const tk::Element& e, std::vector<std::string>& out) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, tk::Text>) {
                out.push_back("text:" + n.text);
            } else if constexpr (std::is_same_v<N, tk::Icon>) {
                out.push_back(fmt::format("icon:{}@{}", n.name, n.size));
            } else if constexpr (std::is_same_v<N, tk::Canvas>) {
                out.push_back(fmt::format("canvas:{}@{}x{}", canvas_kind(n), n.width, n.height));
            } else if constexpr (std::is_same_v<N, tk::Divider>) {
                out.push_back("divider");
            } else if constexpr (std::is_same_v<N, tk::Space>) {
                // A space with no width is left out, so purely vertical gaps don't appear in the
                // expected lists.
                if (n.width > 0) out.push_back(fmt::format("space:{}x{}", n.width, n.height));
            } else if constexpr (std::is_same_v<N, tk::Container>) {
                // Only a container with both sizes set is reported as a pill. Its content is
                // walked either way.
                if (n.width && n.height)
                    out.push_back(fmt::format("pill:{:g}x{:g}", *n.width, *n.height));
                for (const auto& c : n.child) walk(c, out);
            } else {
                // The requires checks run at compile time and let one branch serve each remaining
                // element type, whether it has children, a child or neither. A type that keeps its
                // content under another name would compile but be skipped silently.
                if constexpr (requires { n.children; })
                    for (const auto& c : n.children) walk(c, out);
                if constexpr (requires { n.child; })
                    for (const auto& c : n.child) walk(c, out);
            }
        },
        e.node);
}

void collect(const tk::Element& e, std::vector<SeenButton>& out) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, tk::Button>) {
                std::string label;
                // Keeps the text entries and cuts off the five characters of "text:". A button
                // holding "Copy", an icon and "last" gets the label "Copy last".
                for (const auto& c : n.child)
                    for (const auto& part : describe_tree(c))
                        if (part.starts_with("text:"))
                            label += (label.empty() ? "" : " ") + part.substr(5);
                // The cast throws std::bad_any_cast if on_press is empty or holds another type, so
                // such a button fails the test. The search doesn't go on inside a button.
                out.push_back({label, std::any_cast<panel_cosmic::app::Message>(n.on_press)});
            } else {
                if constexpr (requires { n.children; })
                    for (const auto& c : n.children) collect(c, out);
                if constexpr (requires { n.child; })
                    for (const auto& c : n.child) collect(c, out);
            }
        },
        e.node);
}

}  // namespace

std::vector<std::string> describe_tree(const tk::Element& e) {
    std::vector<std::string> out;
    walk(e, out);
    return out;
}

std::vector<SeenButton> buttons(const tk::Element& e) {
    std::vector<SeenButton> out;
    collect(e, out);
    return out;
}

}  // namespace orvel::test
