#pragma once
// The main window's size: it opens at 1075 x 725 logical pixels, centred, is
// held at or above that minimum (clamped to the work area of its monitor, so
// small screens and tiling window managers do not fight it), and sizes the
// user gives it after start-up has settled are saved to the settings,
// debounced. The window operations run on the GUI thread.
#include <cstdint>
#include <optional>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace orvel::shell {
class Shell;
}

namespace orvel::app::window_min_size {

inline constexpr double kMinWidth = 1075;
inline constexpr double kMinHeight = 725;

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The scale that turns physical into logical pixels: the monitor's when the
// window still reports about 1 and the monitor's is clearly larger.
double choose_live_scale(std::optional<double> window_scale, std::optional<double> monitor_scale);
double main_window_live_scale(GtkWidget* window);

// The minimum, per axis no larger than the work area (when known).
Size effective_minimum(std::optional<Size> work_area);
// The size to push a window of `logical` size to, or none when it already
// holds the minimum (within the 0.5 tolerance).
std::optional<Size> resize_target(Size logical, Size minimum);
// Whether a settled size is worth saving.
bool should_persist(bool settings_hold_size, Size new_size, Size startup_inner);
bool at_least_minimum(Size logical, Size minimum);

void apply_to_webview(shell::Shell& shell, std::string_view label);
void apply_startup_size(shell::Shell& shell, std::string_view label,
                        std::optional<double> stored_width, std::optional<double> stored_height);
void reassert_applied_inner_size(shell::Shell& shell, std::string_view label);
void on_main_window_resized(shell::Shell& shell, std::string_view label, std::uint32_t width,
                            std::uint32_t height);

}  // namespace orvel::app::window_min_size
