// Platform, permissions, storage, statistics, version and window commands.
import { invoke } from "../bridge";
import type {
  AggregateStats,
  DbStatus,
  InstalledApp,
  LinuxAutoActivateStatus,
  OsReleaseInfo,
  PanelAppletStatus,
  PermissionStatus,
  RuntimeCapabilities,
} from "../types/status";

export const getPlatform = () => invoke<string>("get_platform");
export const primeMacosAccessibility = () => invoke<unknown>("prime_macos_accessibility");
export const getRuntimeCapabilities = () => invoke<RuntimeCapabilities>("get_runtime_capabilities");
export const getDbStatus = () => invoke<DbStatus>("get_db_status");
export const getAggregateStats = () => invoke<AggregateStats>("get_aggregate_stats");
export const getAppVersion = () => invoke<string>("get_app_version");
export const getPermissionStatus = () => invoke<PermissionStatus>("get_permission_status");
/** Waits for the desktop's consent dialog when `permission` is "accessibility". */
export const requestSystemPermission = (permission: string) =>
  invoke<null>("request_system_permission", { permission });
export const getOsReleaseInfo = () => invoke<OsReleaseInfo>("get_os_release_info");
export const getPanelAppletStatus = () => invoke<PanelAppletStatus>("get_panel_applet_status");
export const getLinuxAutoActivateStatus = () =>
  invoke<LinuxAutoActivateStatus>("get_linux_auto_activate_status");
export const getAppLog = () => invoke<string>("get_app_log");
export const getAppLogEmpty = () => invoke<boolean>("get_app_log_empty");

/** True while a shortcut field listens, so the global shortcuts do not fire meanwhile. */
export const setHotkeysPaused = (paused: boolean) => invoke<null>("set_hotkeys_paused", { paused });
export const repairSystemPermission = (permission: string) =>
  invoke<unknown>("repair_system_permission", { permission });
export const openSystemPermissionPage = (permission: string) =>
  invoke<unknown>("open_system_permission_page", { permission });
export const getInstalledApps = () => invoke<InstalledApp[]>("get_installed_apps");
export const quitApp = () => invoke<null>("quit_app");
export const removeOrvelAvailable = () => invoke<boolean>("remove_orvel_available");
export const removeOrvel = (deleteData: boolean) => invoke<null>("remove_orvel", { deleteData });
/** Opens an http(s) or mailto address in the user's browser or mail program. */
export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });
export const isBetaBuild = () => invoke<boolean>("is_beta_build");
export const getDesktopEnvironment = () => invoke<string>("get_desktop_environment");
/** Whether another program holds the combination (null: this desktop cannot tell). */
export const checkHotkeyConflict = (hotkey: string) => invoke<boolean | null>("check_hotkey_conflict", { hotkey });
