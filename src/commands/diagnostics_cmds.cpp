#include "commands/diagnostics_cmds.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "commands/settings_services.hpp"
#include "diagnostics/beta_telemetry.hpp"
#include "diagnostics/config_analyzer.hpp"
#include "diagnostics/key_capture.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/system_check.hpp"
#include "diagnostics/test_rows.hpp"
#include "hotkey/registry.hpp"
#include "llm/polish_capture.hpp"
#include "runtime/runtime.hpp"
#include "shell/opener.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using diagnostics::TestResult;
using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;
using ojson = nlohmann::ordered_json;

namespace {

const char* b(bool v) {
    return v ? "true" : "false";
}

template <class T>
ojson as_json(const T& value) {
    ojson j;
    to_json(j, value);
    return j;
}

// The probe procedure: logging raised for the run, the work timed, one test
// row pushed whatever the outcome, the result or its error as the answer.
template <class T, class Work, class RowOf>
Answer probe(std::string_view test_name, Work&& work, RowOf&& row_of) {
    std::optional<Result<T>> result;
    std::chrono::steady_clock::duration elapsed{};
    {
        diagnostics::RaisedLogging raised;
        const auto start = std::chrono::steady_clock::now();
        result.emplace(work());
        elapsed = std::chrono::steady_clock::now() - start;
    }
    TestResult row;
    if (*result) {
        row = row_of(**result);
    } else {
        const std::string error = result->error().to_string();
        row.status = "error";
        row.details = error;
        row.errors = {error};
    }
    row.test_name = std::string(test_name);
    row.duration_ms = diagnostics::whole_millis(elapsed);
    diagnostics::push_diagnostic_test_result(row);
    if (!*result) return std::unexpected(result->error().to_string());
    return Reply::value(as_json(**result));
}

}  // namespace

runtime::Task<Answer> run_hook_installation_test(Invocation) {
    auto work = [] {
        return probe<diagnostics::HookInstallationResult>(
            "Hook install probe",
            []() -> Result<diagnostics::HookInstallationResult> {
                return diagnostics::probe_wh_keyboard_ll();
            },
            [](const diagnostics::HookInstallationResult& r) {
                TestResult row;
                row.status = r.success ? "pass" : "fail";
                row.details = fmt::format("hook_handle={} error_code={} thread_id={}",
                                          r.hook_handle, r.error_code, r.thread_id);
                if (!r.success) row.errors = {r.error_message};
                row.recommendations = r.recommendations;
                return row;
            });
    };
    Answer answer = co_await runtime::blocking(std::move(work));
    co_return answer;
}

runtime::Task<Answer> run_key_capture_test(Invocation call) {
    ORVEL_CO_ARG(secs, call.args().required<std::uint64_t>("durationSecs"));
    auto work = [secs] {
        return probe<diagnostics::KeyCaptureResult>(
            "Key capture", [secs] { return diagnostics::test_key_capture(secs); },
            [](const diagnostics::KeyCaptureResult& r) {
                TestResult row;
                row.status = r.success ? "pass" : "fail";
                row.details = fmt::format("keys_captured={} duration_secs={}", r.keys_captured,
                                          r.duration_secs);
                row.errors = r.errors;
                return row;
            });
    };
    Answer answer = co_await runtime::blocking(std::move(work));
    co_return answer;
}

runtime::Task<Answer> run_hotkey_matching_test(Invocation call) {
    ORVEL_CO_ARG(hotkey, call.args().required<std::string>("hotkeyStr"));
    auto work = [hotkey] {
        return probe<diagnostics::HotkeyMatchResult>(
            "Hotkey match (10s)", [&hotkey] { return diagnostics::test_hotkey_matching(hotkey); },
            [](const diagnostics::HotkeyMatchResult& r) {
                TestResult row;
                row.status = r.success ? "pass" : "fail";
                row.details = fmt::format("hotkey={} parsed={} would_trigger={}", r.hotkey_str,
                                          b(r.parsed_successfully), b(r.would_trigger));
                row.errors = r.errors;
                return row;
            });
    };
    Answer answer = co_await runtime::blocking(std::move(work));
    co_return answer;
}

Answer get_modifier_state(Invocation&) {
    const auto start = std::chrono::steady_clock::now();
    const hotkey::ModifierState m = hotkey::get_modifier_state();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    TestResult row;
    row.test_name = "Modifier state snapshot";
    row.status = "info";
    row.duration_ms = diagnostics::whole_millis(elapsed);
    row.details =
        fmt::format("ctrl={} alt={} shift={} meta={}", b(m.ctrl), b(m.alt), b(m.shift), b(m.meta));
    diagnostics::push_diagnostic_test_result(std::move(row));
    return Reply::value(ojson::array({m.ctrl, m.alt, m.shift, m.meta}));
}

runtime::Task<Answer> analyze_orvel_config_diagnostic(Invocation) {
    auto work = [] {
        return probe<diagnostics::ConfigAnalysis>(
            "Analyze config", [] { return diagnostics::analyze_config(); },
            [](const diagnostics::ConfigAnalysis& a) {
                TestResult row;
                row.status = !a.parsing_errors.empty() ? "fail"
                             : !a.warnings.empty()     ? "warn"
                                                       : "pass";
                row.details = fmt::format("path={} exists={} dictation_enabled={}", a.config_path,
                                          b(a.config_exists), b(a.dictation_enabled));
                row.errors = a.parsing_errors;
                row.recommendations = a.recommendations;
                return row;
            });
    };
    Answer answer = co_await runtime::blocking(std::move(work));
    co_return answer;
}

runtime::Task<Answer> run_system_health_check(Invocation) {
    auto work = [] {
        return probe<diagnostics::HealthCheckResult>(
            "System health (DISM)",
            []() -> Result<diagnostics::HealthCheckResult> {
                return diagnostics::run_health_check();
            },
            [](const diagnostics::HealthCheckResult& r) {
                TestResult row;
                row.status = "info";
                row.details = fmt::format("dism_status={} vc_redist={}", r.dism_status,
                                          b(r.vc_redist_installed));
                row.recommendations = r.recommendations;
                return row;
            });
    };
    Answer answer = co_await runtime::blocking(std::move(work));
    co_return answer;
}

Answer get_diagnostic_system_info(Invocation& call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) return std::unexpected(desktop.error().message());
    return Reply::value(as_json(diagnostics::gather_system_info(*desktop)));
}

runtime::Task<Answer> generate_diagnostics_report(Invocation call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) co_return std::unexpected(desktop.error().message());
    auto work = [session = *desktop]() -> Answer {
        auto report = diagnostics::build_report(session, {},
                                                std::string(diagnostics::kGeneratedReportSummary));
        return Reply::value(as_json(report));
    };
    Answer answer = co_await runtime::blocking(std::move(work));
    co_return answer;
}

runtime::Task<Answer> save_diagnostics_report_to_file(Invocation call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) co_return std::unexpected(desktop.error().message());
    auto work = [session = *desktop]() -> Answer {
        auto saved = diagnostics::save_diagnostics_report(session);
        if (!saved) return std::unexpected(saved.error().to_string());
        return Reply::value(ojson(*saved));
    };
    Answer answer = co_await runtime::blocking(std::move(work));
    co_return answer;
}

Answer get_llm_polish_capture_status(Invocation&) {
    auto st = llm::polish_capture::capture_status();
    if (!st) return std::unexpected(st.error().to_string());
    ojson out;
    out["dir_path"] = st->dir_path;
    out["sessions_path"] = st->sessions_path;
    out["readme_path"] = st->readme_path;
    out["readme_present"] = st->readme_present;
    out["record_count"] = st->record_count;
    return Reply::value(out);
}

Answer clear_llm_polish_capture(Invocation&) {
    auto cleared = llm::polish_capture::clear_sessions();
    if (!cleared) return std::unexpected(cleared.error().to_string());
    return Reply::null();
}

Answer open_llm_polish_capture_folder(Invocation&) {
    auto dir = llm::polish_capture::ensure_capture_dir_and_readme();
    if (!dir) return std::unexpected(dir.error().to_string());
    auto opened = shell::launch_uri(dir->string());
    if (!opened) return std::unexpected(opened.error().to_string());
    return Reply::null();
}

Answer get_beta_telemetry_state(Invocation&) {
    const auto st = beta_telemetry::current_state();
    ojson out;
    out["beta_build"] = st.beta_build;
    out["telemetry_forced"] = st.telemetry_forced;
    out["session_id"] = st.session_id;
    return Reply::value(out);
}

}  // namespace orvel::commands
