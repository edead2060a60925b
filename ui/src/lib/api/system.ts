// Platform, permissions, storage, statistics and version commands.
import { invoke } from "../bridge";
import type { AggregateStats, DbStatus, RuntimeCapabilities } from "../types/status";

export const getPlatform = () => invoke<string>("get_platform");
export const primeMacosAccessibility = () => invoke<unknown>("prime_macos_accessibility");
export const getRuntimeCapabilities = () => invoke<RuntimeCapabilities>("get_runtime_capabilities");
export const getDbStatus = () => invoke<DbStatus>("get_db_status");
export const getAggregateStats = () => invoke<AggregateStats>("get_aggregate_stats");
export const getAppVersion = () => invoke<string>("get_app_version");
