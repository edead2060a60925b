// orvel-panel-cosmic: the COSMIC panel applet of Orvel Voice.
#include <cstdio>

#include "app/applet.hpp"
#include "app/model.hpp"
#include "logging/log.hpp"
#include "toolkit/runtime.hpp"

int main() {
    using namespace orvel::panel_cosmic;
    // Logging is installed before the applet runs, so that its warnings have somewhere to go. A
    // failure here goes straight to stderr, as no logger is available yet.
    if (!logging::install(logging::Filter::from_environment())) {
        std::fputs("Unable to install global subscriber\n", stderr);
        return 1;
    }
    auto result = toolkit::run_applet({app::kAppId}, app::make_applet);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
        return 1;
    }
    return 0;
}
