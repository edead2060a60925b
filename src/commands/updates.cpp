#include "commands/updates.hpp"

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app_state/app_state.hpp"
#include "commands/settings_services.hpp"
#include "commands/settings_updated.hpp"
#include "commands/settings_write.hpp"
#include "log/log.hpp"
#include "runtime/process.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"

extern char** environ;

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdatesLog = "orvel_voice::commands::updates";
constexpr std::uint64_t kBetaIntervalMs = 86'400'000;
constexpr std::uint64_t kStableIntervalMs = 172'800'000;

std::string running_version(ipc::AppHandle& app) {
    return app.app_version();
}

// The AppImage this process was started from, as the environment recorded it.
std::optional<std::string> appimage_path() {
    const char* p = std::getenv("APPIMAGE");
    if (!p || !*p) return std::nullopt;
    return std::string(p);
}

update::ReleaseSource release_source(const app_state::AppState& state) {
    if (auto& source = state.settings_services->release_source) return *source;
    return update::program_release_source();
}

std::uint64_t now_ms(bool* before_epoch = nullptr) {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) {
        if (before_epoch) *before_epoch = true;
        return 0;
    }
    if (before_epoch) *before_epoch = false;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

// The channel check: the settings' channel, the release server's manifest.
runtime::Task<Result<std::optional<update::FoundUpdate>>> check_channel(ipc::AppHandle& app) {
    update::prepare_linux_updater_tls();
    auto state = app.state();
    if (!state) co_return fail("the application state is not ready");
    const config::AppConfig settings = co_await config::current_config(*state->config);
    const update::Channel channel = settings.update_channel == config::UpdateChannel::beta
                                        ? update::Channel::Beta
                                        : update::Channel::Stable;
    const update::ReleaseSource source = release_source(*state);
    const std::string version = running_version(app);
    const std::string target = update::target_identifier(appimage_path().has_value());
    auto work = [source, channel, version, target] {
        return update::check_for_update(source, channel, version, target);
    };
    auto found = co_await runtime::blocking(std::move(work));
    co_return found;
}

// Records a successful check; gives the pending version now stored.
runtime::Task<Result<std::optional<std::string>>> persist_update_check(
    ipc::AppHandle& app, std::optional<std::string> found_version) {
    auto state = app.state();
    if (!state) co_return fail("the application state is not ready");
    std::optional<std::string> pending =
        update::pending_update_if_newer(running_version(app), found_version);
    std::optional<config::AppConfig> saved;
    {
        auto guard = co_await state->config->lock();
        config::AppConfig record = guard->snapshot();
        record.last_update_check_ms = now_ms();
        record.pending_update_version = pending;
        auto written = co_await save_locked(guard.get(), std::move(record));
        if (!written) co_return std::unexpected(written.error());
        saved = std::move(*written);
    }
    commands::emit_settings_updated(app, *saved);
    co_return pending;
}

Result<void> notify(ipc::AppHandle& app, const std::string& body) {
    auto state = app.state();
    if (!state || !state->notifications) return fail("notifications are not available");
    return state->notifications->show(body);
}

Result<void> notify_update_available(ipc::AppHandle& app, const std::string& version) {
    return notify(
        app, "Update " + version + " available. Open Settings → About to download and install.");
}

// What the end of a normal run does before the process goes: the log lines
// reach stderr and the logs table. The engines are stopped first, so the new
// program finds the engine port free.
runtime::Task<void> end_of_run_cleanup(ipc::AppHandle& app) {
    if (auto state = app.state(); state && state->local_models) {
        auto stopping = state->local_models->stop_all_models();
        co_await std::move(stopping);
    }
    log::flush();
    std::fflush(nullptr);
}

// Starts the program again: the replaced AppImage, else this executable.
// The AppImage is started only after the clean-up and this process ends at
// once, so the new instance never finds the old one still registered.
runtime::Task<void> relaunch_after_install(ipc::AppHandle& app, std::string version) {
    log::info(kUpdatesLog, "Update {} installed; starting the new version", version);
    auto cleanup = end_of_run_cleanup(app);
    co_await std::move(cleanup);
    if (auto image = appimage_path()) {
        std::error_code ec;
        if (fs::is_regular_file(*image, ec)) {
            pid_t pid = 0;
            char* argv[] = {image->data(), nullptr};
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
            const int err = posix_spawn(&pid, image->c_str(), nullptr, &attr, argv, environ);
            posix_spawnattr_destroy(&attr);
            if (err == 0) std::_Exit(0);
            log::warn(kUpdatesLog, "Failed to relaunch AppImage after update: {}",
                      std::error_code(err, std::generic_category()).message());
            log::flush();
        }
    }
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    if (const auto cut = exe.rfind(" (deleted)");
        cut != std::string::npos && cut + 10 == exe.size())
        exe.resize(cut);
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
    if (args.empty()) args.push_back(exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    // exec failed: end this process; the user starts the new version.
    log::warn(kUpdatesLog, "Failed to restart after update: {}",
              std::error_code(errno, std::generic_category()).message());
    log::flush();
    std::fflush(nullptr);
    app.exit(0);
    std::_Exit(0);
}

// Streams the package into a fresh private folder, verifies it there and
// runs the system's package tool through Polkit on it; the folder goes
// afterwards, whatever happened.
Result<void> install_deb(const update::FoundUpdate& found, std::string_view public_key,
                         const update::DownloadProgress& progress) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path parent = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    // A package of up to 1 GiB that a quit cut short is still there.
    update::sweep_stale_private_dirs(parent, "orvel-update-");
    auto dir = update::PrivateDir::create(parent, "orvel-update-");
    if (!dir) return fail("Failed to save update package: " + dir.error().to_string());
    const fs::path file =
        dir->path() / ("orvel-" + fs::path(found.version).filename().string() + "-update.deb");
    if (auto got = update::download_verified(found, public_key, file, progress); !got) {
        if (const auto* local = got.error().cause_as<update::PackageFileError>())
            return fail("Failed to save update package: " + local->os_error);
        return fail("Failed to download update: " + got.error().to_string());
    }

    runtime::ProcessSpec spec;
    std::error_code ec;
    if (fs::exists("/usr/bin/apt-get", ec))
        spec.argv = {"pkexec", "apt-get", "install", "-y", "--allow-downgrades", file.string()};
    else
        spec.argv = {"pkexec", "dpkg", "-i", file.string()};
    spec.timeout = std::nullopt;
    spec.stdout_mode = runtime::Output::Null;
    spec.stderr_mode = runtime::Output::Null;
    auto ran = runtime::run_process(spec);
    if (!ran)
        return fail("Could not launch Polkit privilege elevation: " + ran.error().to_string());
    if (!ran->status.success()) return fail(installer_failure_text(ran->status.code));
    return {};
}

// Streams and verifies the package in a private folder beside the AppImage,
// on its file system, so that it replaces the AppImage by a rename.
Result<void> install_appimage(const std::string& image, const update::FoundUpdate& found,
                              std::string_view public_key,
                              const update::DownloadProgress& progress) {
    const fs::path target(image);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string prefix = "." + target.filename().string() + ".update-";
    update::sweep_stale_private_dirs(folder, prefix);
    auto dir = update::PrivateDir::create(folder, prefix);
    if (!dir) return fail("could not write the new AppImage: " + dir.error().to_string());
    const fs::path file = dir->path() / target.filename();
    if (auto got = update::download_verified(found, public_key, file, progress); !got) return got;
    return update::replace_appimage(image, file);
}

}  // namespace

std::string installer_failure_text(std::optional<int> exit_code) {
    return "Package update cancelled or failed with exit code " +
           (exit_code ? "Some(" + std::to_string(*exit_code) + ")" : std::string("None"));
}

std::uint64_t scheduled_check_delay_ms(bool beta, std::uint64_t last, std::uint64_t now,
                                       bool clock_before_epoch, bool immediate) {
    const std::uint64_t interval = beta ? kBetaIntervalMs : kStableIntervalMs;
    if (clock_before_epoch || last == 0 || last > now || immediate || now - last >= interval)
        return 0;
    return last + interval - now;
}

runtime::Task<Answer> check_for_updates(Invocation call) {
    if (!call.app) co_return std::unexpected(std::string("the application is not ready"));
    auto found = co_await check_channel(*call.app);
    if (!found) co_return std::unexpected(found.error().to_string());
    std::optional<std::string> version;
    if (*found) version = (*found)->version;
    auto recorded = co_await persist_update_check(*call.app, version);
    if (!recorded) co_return std::unexpected(recorded.error().to_string());
    if (!*found) co_return Reply::null();
    nlohmann::ordered_json out;
    out["version"] = (*found)->version;
    auto notes = update::sanitize_app_notes((*found)->notes);
    out["notes"] = notes ? nlohmann::ordered_json(*notes) : nullptr;
    out["store_managed"] = false;
    co_return Reply::value(out);
}

runtime::Task<Answer> download_and_install_update(Invocation call) {
    ORVEL_CO_ARG(restart, call.args().required<bool>("restart"));
    if (!call.app) co_return std::unexpected(std::string("the application is not ready"));
    ipc::AppHandle* app = call.app;
    auto found = co_await check_channel(*app);
    if (!found) co_return std::unexpected(found.error().to_string());
    if (!*found) co_return std::unexpected(std::string("No update available."));
    auto state = app->state();
    if (!state) co_return std::unexpected(std::string("the application is not ready"));
    const update::ReleaseSource source = release_source(*state);
    const update::FoundUpdate update = **found;
    const std::optional<std::string> image = appimage_path();

    auto work = [app, source, update, image]() -> Result<void> {
        // One at a time: each clears what an earlier, unfinished one left.
        static std::mutex installing;
        const std::unique_lock one(installing, std::try_to_lock);
        if (!one.owns_lock()) return fail("An update is already being installed.");
        std::uint64_t done = 0;
        auto progress = [app, &done](std::uint64_t chunk, std::optional<std::uint64_t> total) {
            done += chunk;
            nlohmann::json payload = nlohmann::json::array();
            payload.push_back(done);
            if (total) {
                payload.push_back(*total);
                const double pct = static_cast<double>(done) / static_cast<double>(*total) * 100.0;
                if (std::isfinite(pct))
                    payload.push_back(pct);
                else
                    payload.push_back(nullptr);
            } else {
                payload.push_back(nullptr);
                payload.push_back(nullptr);
            }
            app->emit("update-download-progress", payload);
        };
        if (image) return install_appimage(*image, update, source.public_key, progress);
        return install_deb(update, source.public_key, progress);
    };
    auto installed = co_await runtime::blocking(std::move(work));
    if (!installed) co_return std::unexpected(installed.error().to_string());
    if (restart) {
        auto relaunch = relaunch_after_install(*app, update.version);
        co_await std::move(relaunch);
    }
    co_return Reply::null();
}

runtime::Task<Result<void>> run_update_check(ipc::AppHandle& app) {
    auto state = app.state();
    if (!state) co_return fail("the application state is not ready");
    const config::AppConfig before = co_await config::current_config(*state->config);
    auto found = co_await check_channel(app);
    if (!found) {
        log::warn(kUpdatesLog, "Update check failed: {}", found.error().to_string());
        if (before.notifications.show_errors) (void)notify(app, "Could not check for updates.");
        co_return std::unexpected(found.error());
    }
    std::optional<std::string> version;
    if (*found) version = (*found)->version;
    auto pending = co_await persist_update_check(app, version);
    if (!pending) co_return std::unexpected(pending.error());
    if (before.notifications.show_updates && *pending && *pending != before.pending_update_version)
        co_return notify_update_available(app, **pending);
    co_return Result<void>{};
}

runtime::Task<Result<void>> run_update_check_user_initiated(ipc::AppHandle& app) {
    auto state = app.state();
    if (!state) co_return fail("the application state is not ready");
    const config::AppConfig settings = co_await config::current_config(*state->config);
    const bool show_errors = settings.notifications.show_errors;
    auto found = co_await check_channel(app);
    if (!found) {
        if (show_errors) (void)notify(app, "Could not check for updates.");
        co_return std::unexpected(found.error());
    }
    std::optional<std::string> version;
    if (*found) version = (*found)->version;
    auto pending = co_await persist_update_check(app, version);
    if (!pending) co_return std::unexpected(pending.error());
    if (!*found) {
        (void)notify(app, "Orvel is up to date.");
        co_return Result<void>{};
    }
    co_return notify_update_available(app, (*found)->version);
}

runtime::Task<void> clear_stale_pending_update(ipc::AppHandle& app) {
    auto state = app.state();
    if (!state) co_return;
    auto guard = co_await state->config->lock();
    config::AppConfig record = guard->snapshot();
    auto fresh =
        update::pending_update_if_newer(running_version(app), record.pending_update_version);
    if (fresh == record.pending_update_version) co_return;
    record.pending_update_version = fresh;
    auto saved = co_await save_locked(guard.get(), std::move(record));
    if (!saved) {
        log::warn(kUpdatesLog, "Failed to clear stale pending update: {}",
                  saved.error().to_string());
        co_return;
    }
    commands::emit_settings_updated(app, *saved);
}

namespace {

runtime::Task<void> scheduled_checks(ipc::AppHandle* app) {
    co_await runtime::sleep_for(std::chrono::seconds(10));
    bool immediate = true;
    while (true) {
        auto state = app->state();
        if (!state) {
            co_await runtime::sleep_for(std::chrono::seconds(60));
            continue;
        }
        const config::AppConfig settings = co_await config::current_config(*state->config);
        bool before_epoch = false;
        const std::uint64_t now = now_ms(&before_epoch);
        const std::uint64_t delay =
            scheduled_check_delay_ms(settings.update_channel == config::UpdateChannel::beta,
                                     settings.last_update_check_ms, now, before_epoch, immediate);
        if (delay > 0) {
            co_await runtime::sleep_for(std::chrono::milliseconds(delay));
            continue;
        }
        immediate = false;
        auto checked = co_await run_update_check(*app);
        if (!checked) {
            log::warn(kUpdatesLog, "Scheduled update check failed: {}",
                      checked.error().to_string());
            co_await runtime::sleep_for(std::chrono::seconds(3600));
            immediate = true;
        }
    }
}

}  // namespace

void spawn_scheduled_update_checks(ipc::AppHandle& app) {
    if (std::getenv("ORVEL_CONFIG_DIR")) return;
    runtime::spawn(scheduled_checks(&app), "scheduled update checks");
}

}  // namespace orvel::commands
