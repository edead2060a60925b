// Typed calls of the application and window pickers.
import { invoke } from "../bridge";
import type { AppListEntry, OpenWindowEntry } from "../types/apps";

export const getRunningApps = () => invoke<AppListEntry[]>("get_running_apps");
export const getOpenWindows = () => invoke<OpenWindowEntry[]>("get_open_windows");
export const getInstalledApps = () => invoke<AppListEntry[]>("get_installed_apps");
/** The cached icon as base64, or null; never resolves a new application. */
export const getAppIcon = (processName: string) => invoke<string | null>("get_app_icon", { processName });
/** [display name, icon base64 or null]. */
export const resolveTargetApp = (processName: string) =>
  invoke<[string, string | null]>("resolve_target_app", { processName });
/** The chosen executable's path, or null when the dialog was cancelled. */
export const pickExecutableFile = () => invoke<string | null>("pick_executable_file");
