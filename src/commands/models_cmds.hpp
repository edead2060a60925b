#pragma once
// The settings window's model commands: the catalog, the status of the local
// models with their engines' memory, model downloads (cancel, delete), the
// engine processes, the engine runtimes, and the provider keys (store,
// remove, test). The bodies read their arguments and hand the work to the
// actions below, which act only through the one local engine manager of the
// application state and the settings write of the configuration manager.
#include <string>
#include <string_view>

#include "app_state/app_state.hpp"
#include "common/error.hpp"
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "stt/local/engine_events.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::commands {

inline constexpr std::string_view kModelsLogTarget = "orvel_voice::commands::models_cmds";

// ---- actions ---------------------------------------------------------------

// One object, keyed by model id in lexical order, each entry's members in
// lexical order too: download_progress (null), error, installed, label,
// languages, quality, rss_bytes, size_mb, status.
runtime::Task<nlohmann::json> model_status_report(stt::LocalModelManager& manager);

// Fetches and installs a known model between begin and end of its download
// key ("model:<id>"). A model recorded NotInstalled reads Stopped afterwards.
runtime::Task<Result<void>> download_local_model(stt::LocalModelManager& manager,
                                                 stt::EventSink events, std::string model_id);
// "model" or "runtime" and the id; true when a download was told to stop.
Result<bool> cancel_model_download(stt::LocalModelManager& manager, std::string_view target,
                                   std::string_view id);
// Stops the engine, removes the model's files and any leftovers of earlier
// downloads, and records NotInstalled.
runtime::Task<Result<void>> delete_local_model_files(stt::LocalModelManager& manager,
                                                     std::string model_id);

runtime::Task<Result<void>> install_engine_runtime(stt::LocalModelManager& manager,
                                                   stt::EventSink events, std::string runtime_id);
// The refusals of a runtime removal ("runtime_downloading",
// "remove_models_first:<ids>"), then the removal itself.
Result<void> uninstall_runtime_inner(stt::LocalModelManager& manager, std::string_view runtime_id);

// The writing key commands: the stored record after the change, or the
// command's error text.
runtime::Task<std::expected<config::AppConfig, std::string>> store_provider_key(
    app_state::AppState& state, std::string provider, std::string api_key);
runtime::Task<std::expected<config::AppConfig, std::string>> forget_provider_key(
    app_state::AppState& state, std::string provider);
// The settings window's key check; the error text never holds the key.
runtime::Task<std::expected<bool, std::string>> test_provider_key_with(
    const app_state::ServiceEndpoints& endpoints, std::string provider, std::string api_key);

// ---- command bodies --------------------------------------------------------

ipc::Answer get_model_catalog(ipc::Invocation& call);
runtime::Task<ipc::Answer> get_model_status(ipc::Invocation call);
runtime::Task<ipc::Answer> download_model(ipc::Invocation call);
runtime::Task<ipc::Answer> cancel_download(ipc::Invocation call);
runtime::Task<ipc::Answer> delete_local_model(ipc::Invocation call);

runtime::Task<ipc::Answer> start_local_model(ipc::Invocation call);
runtime::Task<ipc::Answer> stop_local_model(ipc::Invocation call);
runtime::Task<ipc::Answer> restart_local_model(ipc::Invocation call);
runtime::Task<ipc::Answer> stop_all_local_models(ipc::Invocation call);

runtime::Task<ipc::Answer> install_runtime(ipc::Invocation call);
runtime::Task<ipc::Answer> uninstall_runtime(ipc::Invocation call);
runtime::Task<ipc::Answer> uninstall_sidecar(ipc::Invocation call);
runtime::Task<ipc::Answer> get_runtime_status(ipc::Invocation call);

ipc::Answer check_model_requirements(ipc::Invocation& call);
ipc::Answer is_sidecar_installed_for_model(ipc::Invocation& call);
ipc::Answer is_sidecar_available_for_model(ipc::Invocation& call);

runtime::Task<ipc::Answer> set_provider_key(ipc::Invocation call);
runtime::Task<ipc::Answer> remove_provider_key(ipc::Invocation call);
runtime::Task<ipc::Answer> test_provider_key(ipc::Invocation call);
runtime::Task<ipc::Answer> check_api_key(ipc::Invocation call);

}  // namespace orvel::commands
