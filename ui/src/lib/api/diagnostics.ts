// The Diagnostics tab's runtime health, troubleshooting probes and the
// language-model polish capture.
import { invoke } from "../bridge";

export type Pair = [string, string | null];

export interface SystemInfo {
  os_name: string;
  os_version: string;
  architecture: string;
  orvel_config_path: string;
  orvel_config_exists: boolean;
  app_version: string;
  exe_path: string;
  pid: number;
  desktop_environment: string;
  session_type: string;
  panel_bus_serving: boolean;
  panel_bus_owner_pid: number | null;
  applet_connected: boolean;
  shell_watches_modifiers: boolean;
  applet_update_pending: boolean;
  modifier_chords: Pair[];
  portal_status: string;
  portal_bound_shortcuts: Pair[];
  gnome_saved_shortcuts: Pair[];
  audio_device_config: string | null;
  detected_microphones: string[];
}

export interface ModifierState {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
}

export interface PolishCaptureStatus {
  dir_path: string;
  sessions_path: string;
  readme_path: string;
  readme_present: boolean;
  record_count: number;
}

export const getDiagnosticSystemInfo = () => invoke<SystemInfo>("get_diagnostic_system_info");
export const runHookInstallationTest = () => invoke<unknown>("run_hook_installation_test");
export const runKeyCaptureTest = (durationSecs: number) => invoke<unknown>("run_key_capture_test", { durationSecs });
export const runHotkeyMatchingTest = (hotkeyStr: string) => invoke<unknown>("run_hotkey_matching_test", { hotkeyStr });
/** Four booleans: ctrl, alt, shift, meta (a list, or an object with those keys). */
export const getModifierState = () => invoke<unknown>("get_modifier_state");
export const analyzeOrvelConfigDiagnostic = () => invoke<unknown>("analyze_orvel_config_diagnostic");
export const runSystemHealthCheck = () => invoke<unknown>("run_system_health_check");
/** The saved report's path. */
export const saveDiagnosticsReportToFile = () => invoke<string>("save_diagnostics_report_to_file");

export const getLlmPolishCaptureStatus = () => invoke<PolishCaptureStatus>("get_llm_polish_capture_status");
export const openLlmPolishCaptureFolder = () => invoke<null>("open_llm_polish_capture_folder");
export const clearLlmPolishCapture = () => invoke<null>("clear_llm_polish_capture");
