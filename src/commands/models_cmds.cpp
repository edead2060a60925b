/*
 * Serves the window's commands for local speech models, their engine runtimes and the providers'
 * API keys. The command bodies in the second half unpack arguments and state, call an action or
 * the model manager and turn the result into a reply; the actions take the manager, state or
 * addresses directly and never see the call. Downloads are registered with the manager under
 * "model:" or "runtime:" plus the id, which is how a cancel or an uninstall finds them. Key
 * changes go through write_settings, and the saved record then feeds both the settings event and
 * the masked reply.
 */
#include "commands/models_cmds.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app_state/app_state.hpp"
#include "catalog/queries.hpp"
#include "catalog/window_catalog.hpp"
#include "commands/settings_services.hpp"
#include "commands/settings_updated.hpp"
#include "commands/settings_write.hpp"
#include "common/text.hpp"
#include "config/shared_config.hpp"
#include "ipc/settings_filter.hpp"
#include "llm/structured_data.hpp"
#include "log/log.hpp"
#include "overlay_model/state.hpp"
#include "pipeline/transcription.hpp"
#include "runtime/process_memory.hpp"
#include "stt/cloud/key_validation.hpp"
#include "stt/local/memory_check.hpp"
#include "stt/local/model_download.hpp"
#include "stt/local/model_store.hpp"
#include "stt/local/runtime_installer.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using config::AppConfig;
using ipc::Answer;
using ipc::Invocation;
using ipc::json;
using ipc::Reply;

namespace {

constexpr std::string_view kModelsCmdsLog = kModelsLogTarget;

// The views point at string literals, except in the fallback of model_metadata, where label is the
// id passed in. A Presentation must therefore not outlive that id.
struct Presentation {
    std::string_view label;
    std::string_view quality;
    std::string_view languages;
};

Presentation model_metadata(std::string_view id) {
    if (id == "sensevoice") return {"SenseVoice Small", "Fast", "50+ languages"};
    if (id == "whisper_base") return {"Whisper Base", "Good quality", "99+ languages"};
    if (id == "parakeet_tdt_06b") return {"Parakeet TDT 0.6B", "High accuracy", "English"};
    if (id == "moonshine_small") return {"Moonshine Small", "Fastest", "English"};
    // An id without a row of its own still gets a usable entry: the id as label and empty texts.
    return {id, "", ""};
}

// Only the Error kind carries a message; the other kinds give their name and nullopt, which the
// status report turns into a JSON null.
std::pair<std::string_view, std::optional<std::string>> status_parts(
    const stt::ModelStatus& status) {
    if (status.kind == stt::ModelStatus::Kind::Error) return {"Error", status.message};
    return {stt::status_name(status.kind), std::nullopt};
}

// Ends exactly the registration it was given, however the download ends.
class DownloadRegistration {
public:
    // The token must already be registered under this key, as begin_download_after_cancel leaves
    // it; the constructor registers nothing itself.
    DownloadRegistration(stt::LocalModelManager& manager, std::string key,
                         runtime::CancellationToken token)
        : manager_(manager), key_(std::move(key)), token_(std::move(token)) {}
    // A copy would end the same registration a second time.
    DownloadRegistration(const DownloadRegistration&) = delete;
    DownloadRegistration& operator=(const DownloadRegistration&) = delete;
    // The token goes along with the key because the key alone does not say which download is
    // meant: a later one for the same id uses the same text.
    ~DownloadRegistration() { manager_.end_download(key_, token_); }
    const runtime::CancellationToken& token() const { return token_; }

private:
    // Held by reference, so the manager has to outlive the registration.
    stt::LocalModelManager& manager_;
    std::string key_;
    runtime::CancellationToken token_;
};

// Providers whose key goes to the speech validation; test_provider_key_with refuses other ids or
// tries them with a chat model. The comparison is case-sensitive, so the id has to be lower-cased
// first.
bool is_speech_check_provider(std::string_view id) {
    return id == "xai" || id == "groq" || id == "openai" || id == "gemini" || id == "deepgram" ||
           id == "assemblyai" || id == "elevenlabs";
}

// A key a vendor quoted back never reaches the window or the log.
std::string without_key(std::string text, std::string_view key) {
    const std::string_view k = text::trim(key);
    // Replacing a text this short would garble ordinary words in the message. An empty key would
    // be worse: it matches at every position, and the loop below would never end.
    if (k.size() < 4) return text;
    for (auto at = text.find(k); at != std::string::npos; at = text.find(k, at)) {
        text.replace(at, k.size(), "[redacted]");
        // Ten is the length of "[redacted]". Stepping past it keeps a key that is itself part of
        // that word, such as "redacted", from being found again in its own replacement.
        at += 10;
    }
    return text;
}

Answer null_or(const Result<void>& r) {
    if (!r) return std::unexpected(r.error().message());
    return Reply::null();
}

// Differs from null_or in giving to_string() instead of message(). Deleting, starting, stopping
// and restarting a model answer through this one; downloads, installs and uninstalls use null_or.
Answer null_or_display(const Result<void>& r) {
    if (!r) return std::unexpected(r.error().to_string());
    return Reply::null();
}

// Leaves the coroutine with the error text when there is no state, and otherwise declares var in
// the surrounding scope. It expands to several statements and expects a variable named call, so it
// cannot be the body of an if without braces.
#define ORVEL_CO_STATE(var)                                           \
    auto var##_state = state_of(call);                                \
    if (!var##_state) co_return std::unexpected(var##_state.error()); \
    auto var = std::move(*var##_state)

}  // namespace

// ---- actions ---------------------------------------------------------------

runtime::Task<json> model_status_report(stt::LocalModelManager& manager) {
    // The process ids first, then the system's figures for just those.
    auto engines = co_await manager.engine_pids();
    std::map<std::string, std::uint64_t, std::less<>> resident;
    for (const auto& [id, pid] : engines) {
        // A process whose memory cannot be read is left out of the map, and its model then shows
        // null rather than 0.
        if (auto bytes = runtime::resident_memory_bytes(pid)) resident.emplace(id, *bytes);
    }
    json reply = json::object();
    // Walks the known models, not the running engines, so a model that is neither installed nor
    // running has its entry too.
    for (const auto& model : stt::known_models()) {
        const auto [status, message] = status_parts(manager.get_status(model.id));
        const Presentation shown = model_metadata(model.id);
        json entry = json::object();
        // This report carries no progress figure; the field is there so that each entry has the
        // same shape.
        entry["download_progress"] = nullptr;
        entry["error"] = message ? json(*message) : json(nullptr);
        entry["installed"] = stt::is_installed(model.id);
        entry["label"] = shown.label;
        entry["languages"] = shown.languages;
        entry["quality"] = shown.quality;
        auto rss = resident.find(model.id);
        entry["rss_bytes"] = rss != resident.end() ? json(rss->second) : json(nullptr);
        entry["size_mb"] = model.size_mb;
        entry["status"] = status;
        reply[model.id] = std::move(entry);
    }
    co_return reply;
}

runtime::Task<Result<void>> download_local_model(stt::LocalModelManager& manager,
                                                 stt::EventSink events, std::string model_id) {
    // These checks apply only to models that have an engine runtime. Availability comes first,
    // because a request to install the runtime would lead nowhere on a platform that has none.
    if (auto runtime_id = stt::model_id_to_sidecar_id(model_id)) {
        if (!stt::sidecar_download_info_for(*runtime_id, stt::build_os(), stt::build_arch())) {
            co_return fail("Engine not available on this platform");
        }
        if (!stt::sidecar_is_installed(*runtime_id)) co_return fail("install_runtime_first");
    }
    // cancel_model_download builds the same text. If only one of the two changed, a cancel would
    // no longer find this download.
    const std::string key = "model:" + model_id;
    auto token = co_await manager.begin_download_after_cancel(key);
    if (!token) co_return std::unexpected(std::move(token.error()));
    // Declared outside the block because the result is needed after the registration has ended.
    Result<std::filesystem::path> installed;
    {
        // The inner block ends the registration before the result is looked at, on failure and on
        // an exception as well. By the time note_installed runs, this download is no longer
        // registered.
        DownloadRegistration registration(manager, key, *token);
        auto pending = stt::download_model_with_progress(std::move(events), model_id,
                                                         registration.token(), manager.sources());
        installed = co_await std::move(pending);
    }
    if (!installed) co_return fail(installed.error().message());
    // A model deleted earlier is installed again: it is stopped, not absent.
    manager.note_installed(model_id);
    co_return Result<void>{};
}

Result<bool> cancel_model_download(stt::LocalModelManager& manager, std::string_view target,
                                   std::string_view id) {
    // The target word picks the prefix: "model" with "whisper_base" gives "model:whisper_base",
    // the key under which download_local_model registered. Any target other than the two is
    // refused before the manager is asked.
    std::string key;
    if (target == "model") {
        key = "model:" + std::string(id);
    } else if (target == "runtime") {
        key = "runtime:" + std::string(id);
    } else {
        return fail("Invalid target; use 'runtime' or 'model'");
    }
    // Only the token fires; the download ends its own registration once its
    // partial files are gone.
    return manager.cancel_download(key);
}

runtime::Task<Result<void>> delete_local_model_files(stt::LocalModelManager& manager,
                                                     std::string model_id) {
    auto deleted = co_await manager.delete_model(model_id);
    // A failed delete ends here, with the leftovers of earlier downloads still in place.
    if (!deleted) co_return deleted;
    // An id outside the model table has no leftovers to look for, and the delete still counts as
    // done.
    if (const stt::ModelInfo* info = stt::find_model(model_id)) {
        stt::remove_download_leftovers(*info);
    }
    co_return Result<void>{};
}

runtime::Task<Result<void>> install_engine_runtime(stt::LocalModelManager& manager,
                                                   stt::EventSink events, std::string runtime_id) {
    // An id outside the table has no release: it never reaches a path.
    if (!stt::sidecar_download_info_for(runtime_id, stt::build_os(), stt::build_arch(),
                                        manager.sources())) {
        co_return fail("Engine not available on this platform");
    }
    // An installed runtime is a success without a download, so asking twice is no error. This
    // comes after the platform check, so an id without a release fails even here.
    if (stt::sidecar_is_installed(runtime_id)) co_return Result<void>{};
    // uninstall_runtime_inner looks for this same key to refuse while the download runs. The
    // prefix keeps runtimes apart from models in the registry, even if two ids were equal.
    const std::string key = "runtime:" + runtime_id;
    auto token = co_await manager.begin_download_after_cancel(key);
    if (!token) co_return std::unexpected(std::move(token.error()));
    Result<std::filesystem::path> installed;
    {
        // As with models, the registration ends with this block, before the result is turned into
        // a reply.
        DownloadRegistration registration(manager, key, *token);
        auto pending = stt::download_sidecar_with_progress(std::move(events), runtime_id,
                                                           registration.token(), manager.sources());
        installed = co_await std::move(pending);
    }
    if (!installed) co_return fail(installed.error().message());
    co_return Result<void>{};
}

// Refuses before touching the runtime in two cases: while it is being downloaded, and while models
// that depend on it are active. Both refusals are code words rather than sentences, and the second
// carries the ids after a colon.
Result<void> uninstall_runtime_inner(stt::LocalModelManager& manager, std::string_view runtime_id) {
    if (manager.is_downloading("runtime:" + std::string(runtime_id))) {
        return fail("runtime_downloading");
    }
    const auto active = manager.active_dependent_model_ids(runtime_id);
    if (!active.empty()) {
        std::string ids;
        // The comma goes in front of each id but the first, so the ids "a" and "b" give
        // "remove_models_first:a,b".
        for (const auto& id : active) ids += (ids.empty() ? "" : ",") + id;
        return fail("remove_models_first:" + ids);
    }
    auto removed = stt::uninstall_sidecar(runtime_id);
    if (!removed) return fail(removed.error().message());
    return {};
}

// The key stored for a provider: its own entry, else the speech settings'
// older per-provider map.
std::string stored_provider_key(const AppConfig& c, std::string_view id) {
    // The name is the outer loop, so the id as given is tried in both maps before its lower-case
    // form is tried in either. For "Groq" the order is provider_keys then api_keys with "Groq",
    // and after that both again with "groq".
    for (const std::string& name : {std::string(id), text::to_lower(id)}) {
        for (const auto* map : {&c.provider_keys, &c.stt_config.api_keys}) {
            // A blank entry is passed over like a missing one, so it cannot hide a usable key
            // further on.
            if (auto it = map->find(name); it != map->end() && !text::is_blank(it->second))
                return it->second;
        }
    }
    // An empty string stands for no stored key; callers get no separate error.
    return {};
}

runtime::Task<std::expected<AppConfig, std::string>> store_provider_key(app_state::AppState& state,
                                                                        std::string provider,
                                                                        std::string api_key) {
    // Trimmed but not lower-cased: the entry is stored under the spelling given, which is also the
    // first one stored_provider_key tries.
    const std::string id(text::trim(provider));
    if (id.empty()) co_return std::unexpected(std::string("Provider id is empty."));
    const std::string sent(text::trim(api_key));
    // The stored key is looked up inside the edit, on the very record being changed, and not in a
    // copy read earlier. The lambda borrows id and sent from this frame, which stays alive until
    // the await below is over.
    SettingsEdit edit = [&id, &sent](AppConfig& c) -> EditResult {
        // The window only ever saw the masked form: sent back, it means the
        // stored key, never a key of its own.
        const std::string key = ipc::resolve_window_secret(sent, stored_provider_key(c, id));
        // An empty key erases the entry, so no empty value is ever stored under the id by this
        // edit.
        if (key.empty()) {
            c.provider_keys.erase(id);
        } else {
            c.provider_keys.insert_or_assign(id, key);
        }
        return true;
    };
    auto written = co_await write_settings(*state.config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    // One star opens the expected, the other the value inside it; the saved record is moved out so
    // the caller can announce and return it.
    co_return std::move(**written);
}

runtime::Task<std::expected<AppConfig, std::string>> forget_provider_key(app_state::AppState& state,
                                                                         std::string provider) {
    const std::string id(text::trim(provider));
    if (id.empty()) co_return std::unexpected(std::string("Provider id is empty."));
    // Saved and stamped even when there was nothing to forget.
    SettingsEdit edit = [&id](AppConfig& c) -> EditResult {
        c.provider_keys.erase(id);
        return true;
    };
    auto written = co_await write_settings(*state.config, std::move(edit));
    if (!written) co_return std::unexpected(written.error());
    co_return std::move(**written);
}

// Gives false for a blank key, the speech check's own verdict where there is one, true when a
// model test succeeds, and an error text otherwise. The addresses come by reference, so the caller
// has to keep them alive until the task is done.
runtime::Task<std::expected<bool, std::string>> test_provider_key_with(
    const app_state::ServiceEndpoints& endpoints, std::string provider, std::string api_key) {
    // The cleaned id picks the route, so " Groq " is checked as "groq"; the message for an unknown
    // provider still quotes the text as given.
    const std::string id = text::to_lower(text::trim(provider));
    // Comes before the provider is looked at, so a blank key for "local" gives false and not the
    // message about local speech.
    if (text::is_blank(api_key)) co_return false;
    // Tested before the chat route, so "openai" and "gemini" are checked by the speech validation
    // although they also name language-model families.
    if (is_speech_check_provider(id)) {
        stt::KeyCheckOptions options;
        options.urls = endpoints.speech;
        auto pending = stt::validate_api_key(id, api_key, std::move(options));
        auto checked = co_await std::move(pending);
        if (!checked) co_return std::unexpected(without_key(checked.error().message(), api_key));
        co_return *checked;
    }
    if (id == "local")
        co_return std::unexpected(std::string("Local speech does not use an API key."));
    if (id == "typesafe") co_return std::unexpected(std::string("This check is not available."));
    // The remaining ids are tried with the catalog's default model for them; an id without such a
    // model counts as unknown.
    auto model = catalog::default_llm_model_for_provider_test(id);
    if (!model) co_return std::unexpected("Unknown provider for test: " + provider);
    auto pending = llm::test_llm_model(endpoints.chat, id, api_key, std::string(*model));
    auto tested = co_await std::move(pending);
    // A failed model test is an error rather than false, so the window can show the reason.
    if (!tested) co_return std::unexpected(without_key(tested.error().message(), api_key));
    co_return true;
}

// ---- command bodies --------------------------------------------------------

Answer get_model_catalog(Invocation&) {
    return Reply::value(catalog::to_json(catalog::get_model_catalog()));
}

runtime::Task<Answer> get_model_status(Invocation call) {
    ORVEL_CO_STATE(state);
    auto report = co_await model_status_report(*state->local_models);
    co_return Reply::value(report);
}

runtime::Task<Answer> download_model(Invocation call) {
    ORVEL_CO_ARG(model_id, call.args().required<std::string>("modelType"));
    ORVEL_CO_STATE(state);
    auto pending =
        download_local_model(*state->local_models, stt::events_to(call.app), std::move(model_id));
    auto done = co_await std::move(pending);
    co_return null_or(done);
}

runtime::Task<Answer> cancel_download(Invocation call) {
    ORVEL_CO_ARG(target, call.args().required<std::string>("target"));
    ORVEL_CO_ARG(id, call.args().required<std::string>("id"));
    ORVEL_CO_STATE(state);
    auto cancelled = cancel_model_download(*state->local_models, target, id);
    if (!cancelled) co_return std::unexpected(cancelled.error().message());
    co_return Reply::value(json(*cancelled));
}

runtime::Task<Answer> delete_local_model(Invocation call) {
    ORVEL_CO_ARG(model_id, call.args().required<std::string>("modelId"));
    ORVEL_CO_STATE(state);
    auto pending = delete_local_model_files(*state->local_models, std::move(model_id));
    auto done = co_await std::move(pending);
    co_return null_or_display(done);
}

runtime::Task<Answer> start_local_model(Invocation call) {
    ORVEL_CO_ARG(model_id, call.args().required<std::string>("modelId"));
    ORVEL_CO_STATE(state);
    auto pending = state->local_models->start_model(std::move(model_id));
    auto done = co_await std::move(pending);
    co_return null_or_display(done);
}

runtime::Task<Answer> stop_local_model(Invocation call) {
    ORVEL_CO_ARG(model_id, call.args().required<std::string>("modelId"));
    ORVEL_CO_STATE(state);
    auto pending = state->local_models->stop_model(std::move(model_id));
    auto done = co_await std::move(pending);
    co_return null_or_display(done);
}

runtime::Task<Answer> restart_local_model(Invocation call) {
    ORVEL_CO_ARG(model_id, call.args().required<std::string>("modelId"));
    ORVEL_CO_STATE(state);
    auto pending = state->local_models->restart_model(std::move(model_id));
    auto done = co_await std::move(pending);
    co_return null_or_display(done);
}

runtime::Task<Answer> stop_all_local_models(Invocation call) {
    ORVEL_CO_STATE(state);
    co_await state->local_models->stop_all_models();
    co_return Reply::null();
}

runtime::Task<Answer> install_runtime(Invocation call) {
    ORVEL_CO_ARG(runtime_id, call.args().required<std::string>("sidecarId"));
    ORVEL_CO_STATE(state);
    auto pending = install_engine_runtime(*state->local_models, stt::events_to(call.app),
                                          std::move(runtime_id));
    auto done = co_await std::move(pending);
    co_return null_or(done);
}

runtime::Task<Answer> uninstall_runtime(Invocation call) {
    ORVEL_CO_ARG(runtime_id, call.args().required<std::string>("sidecarId"));
    ORVEL_CO_STATE(state);
    // Only the two runtime ids name a folder; anything else removes nothing.
    if (!stt::is_sidecar_id(runtime_id)) co_return Reply::null();
    co_return null_or(uninstall_runtime_inner(*state->local_models, runtime_id));
}

// Takes a model id but removes the runtime behind it, which other models may need too; the check
// for active dependents guards them. A model without an engine is an error here, whereas
// uninstall_runtime answers null to an unknown runtime id.
runtime::Task<Answer> uninstall_sidecar(Invocation call) {
    ORVEL_CO_ARG(model_id, call.args().required<std::string>("modelId"));
    ORVEL_CO_STATE(state);
    auto runtime_id = stt::model_id_to_sidecar_id(model_id);
    if (!runtime_id) co_return std::unexpected("No engine for model " + model_id);
    co_return null_or(uninstall_runtime_inner(*state->local_models, *runtime_id));
}

runtime::Task<Answer> get_runtime_status(Invocation call) {
    ORVEL_CO_STATE(state);
    // ordered_json keeps the fields of a row in the order they were written; plain json would sort
    // them by name.
    auto rows = nlohmann::ordered_json::array();
    for (const auto& s : state->local_models->runtime_statuses()) rows.push_back(stt::to_json(s));
    co_return Reply::value(rows);
}

// This command and the two after it work from the model id alone: they need no state and never
// suspend, so they are plain functions.
Answer check_model_requirements(Invocation& call) {
    ORVEL_ARG(model_id, call.args().required<std::string>("modelId"));
    return Reply::value(stt::to_json(stt::check_model_requirements(model_id)));
}

Answer is_sidecar_installed_for_model(Invocation& call) {
    ORVEL_ARG(model_id, call.args().required<std::string>("modelId"));
    return Reply::value(json(stt::sidecar_installed_for_model(model_id)));
}

Answer is_sidecar_available_for_model(Invocation& call) {
    ORVEL_ARG(model_id, call.args().required<std::string>("modelId"));
    return Reply::value(json(stt::sidecar_available_for_model(model_id)));
}

runtime::Task<Answer> set_provider_key(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(api_key, call.args().required<std::string>("apiKey"));
    ORVEL_CO_STATE(state);
    auto pending = store_provider_key(*state, std::move(provider), std::move(api_key));
    auto saved = co_await std::move(pending);
    if (!saved) co_return std::unexpected(saved.error());
    // Without an app handle only the event is dropped; the key is already saved and the reply
    // still carries the record.
    if (call.app) commands::emit_settings_updated(*call.app, *saved);
    // A pill still telling of a refused key is out of date with a new key:
    // the idle state is worked out afresh.
    if (auto last = state->overlay->last_event.get()) {
        // Only a NeedsFix event with the refused-key code leads to a reset; with any other last
        // event the overlay stays as it is. The reset function is an optional hook, so it is
        // tested before the call.
        const auto* fix = last->as<overlay::ev::NeedsFix>();
        if (fix && fix->code == pipeline::kKeyRefusedFixCode && state->settings_services &&
            state->settings_services->reset_overlay_state)
            state->settings_services->reset_overlay_state(call.app);
    }
    // The window gets the record as every window sees it: keys masked.
    co_return Reply::value(commands::settings_window_form(*saved));
}

// Follows set_provider_key step by step but leaves the overlay alone.
runtime::Task<Answer> remove_provider_key(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_STATE(state);
    auto pending = forget_provider_key(*state, std::move(provider));
    auto saved = co_await std::move(pending);
    if (!saved) co_return std::unexpected(saved.error());
    if (call.app) commands::emit_settings_updated(*call.app, *saved);
    co_return Reply::value(commands::settings_window_form(*saved));
}

runtime::Task<Answer> test_provider_key(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(api_key, call.args().required<std::string>("apiKey"));
    // A missing state is no error here, unlike in the commands that use ORVEL_CO_STATE: a typed
    // key can be tested with the default addresses.
    auto state = call.state();
    // A copy kept in this frame, because test_provider_key_with takes the addresses by reference
    // and suspends while using them.
    const app_state::ServiceEndpoints endpoints =
        state && state->endpoints ? *state->endpoints : app_state::ServiceEndpoints{};
    if (ipc::looks_masked(text::trim(api_key))) {
        // "Test" without a typed key sends the masked form the window shows:
        // the check uses the stored key, and never sends the dots to a vendor.
        std::string stored;
        // Without a state, stored stays empty and the masked form is resolved against no key at
        // all.
        if (state) {
            const AppConfig c = co_await config::current_config(*state->config);
            stored = stored_provider_key(c, text::trim(provider));
        }
        api_key = ipc::resolve_window_secret(text::trim(api_key), stored);
    }
    auto pending = test_provider_key_with(endpoints, std::move(provider), std::move(api_key));
    auto tested = co_await std::move(pending);
    if (!tested) co_return std::unexpected(tested.error());
    co_return Reply::value(json(*tested));
}

// Sends whatever provider id it gets to the speech validation, exactly as given; the chat-model
// route of test_provider_key_with is not used here.
runtime::Task<Answer> check_api_key(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(api_key, call.args().required<std::string>("apiKey"));
    // The key itself is never logged, only its length.
    log::info(kModelsCmdsLog, "check_api_key called with provider: {}, api_key length: {}",
              provider, api_key.size());
    auto state = call.state();
    if (ipc::looks_masked(text::trim(api_key))) {
        // The window shows the stored key masked: that form means the stored
        // key, and the dots never reach a vendor.
        std::string stored;
        if (state) {
            const AppConfig c = co_await config::current_config(*state->config);
            stored = stored_provider_key(c, text::trim(provider));
        }
        api_key = ipc::resolve_window_secret(text::trim(api_key), stored);
    }
    // Placed after the masked form is resolved, since that step can change the key. Having no key
    // is answered with false, not with an error.
    if (api_key.empty()) {
        log::warn(kModelsCmdsLog, "API key is empty");
        co_return Reply::value(json(false));
    }
    stt::KeyCheckOptions options;
    // Without endpoints in the state, options keeps the addresses it was constructed with.
    if (state && state->endpoints) options.urls = state->endpoints->speech;
    // The key is not moved into the call, because the error branch below still needs it to blank
    // it out of the message.
    auto pending = stt::validate_api_key(provider, api_key, std::move(options));
    auto checked = co_await std::move(pending);
    if (!checked) {
        // Cleaned once, before the log line and the reply both use the text.
        const std::string text = without_key(checked.error().message(), api_key);
        log::error(kModelsCmdsLog, "API validation error: {}", text);
        co_return std::unexpected(text);
    }
    log::info(kModelsCmdsLog, "API validation result: {}", *checked);
    co_return Reply::value(json(*checked));
}

}  // namespace orvel::commands
