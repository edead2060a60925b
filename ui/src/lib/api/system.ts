// Platform, permissions, storage, statistics and version commands.
import { invoke } from "../bridge";
import type {
  AggregateStats,
  DbStatus,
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
