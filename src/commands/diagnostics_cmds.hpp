#pragma once
// The Diagnostics tab's commands: the troubleshooting probes (each leaves a
// test row), the system information, the Markdown report, the language-model
// polish capture folder and the pre-release telemetry state.
#include "ipc/dispatcher.hpp"

namespace orvel::commands {

runtime::Task<ipc::Answer> run_hook_installation_test(ipc::Invocation call);
runtime::Task<ipc::Answer> run_key_capture_test(ipc::Invocation call);
runtime::Task<ipc::Answer> run_hotkey_matching_test(ipc::Invocation call);
ipc::Answer get_modifier_state(ipc::Invocation& call);
runtime::Task<ipc::Answer> analyze_orvel_config_diagnostic(ipc::Invocation call);
runtime::Task<ipc::Answer> run_system_health_check(ipc::Invocation call);
ipc::Answer get_diagnostic_system_info(ipc::Invocation& call);
runtime::Task<ipc::Answer> generate_diagnostics_report(ipc::Invocation call);
runtime::Task<ipc::Answer> save_diagnostics_report_to_file(ipc::Invocation call);

ipc::Answer get_llm_polish_capture_status(ipc::Invocation& call);
ipc::Answer clear_llm_polish_capture(ipc::Invocation& call);
ipc::Answer open_llm_polish_capture_folder(ipc::Invocation& call);

ipc::Answer get_beta_telemetry_state(ipc::Invocation& call);

}  // namespace orvel::commands
