// Typed calls of the native model, engine-runtime and provider-key commands.
// Failures reject with the command's error text.
import { invoke, listen, type EventHandler, type Unlisten } from "../bridge";
import type { AppConfig as Settings } from "../types/settings";

export type Capability = "STT" | "LLM";
export type AuthStyle = "BEARER" | "X_API_KEY" | "QUERY_PARAM";

export interface CatalogModel {
  id: string;
  name: string;
  capability: Capability;
  speed_rating: number;
  quality_rating: number;
  cost_hint: string;
  is_default: boolean;
  size_mb: number;
  tested: boolean;
  description: string;
}

export interface CatalogProvider {
  id: string;
  name: string;
  icon: string;
  capabilities: Capability[];
  get_api_key_url: string;
  auth_style: AuthStyle;
  models: CatalogModel[];
}

export type LocalModelId = "sensevoice" | "whisper_base" | "parakeet_tdt_06b" | "moonshine_small";
export type RuntimeId = "sherpa-onnx" | "whisper-cpp";
export type ModelStatusName = "NotInstalled" | "Stopped" | "Starting" | "Running" | "Error";

export interface LocalModelStatus {
  download_progress: null;
  error: string | null;
  installed: boolean;
  label: string;
  languages: string;
  quality: string;
  rss_bytes: number | null;
  size_mb: number;
  status: ModelStatusName;
}

export type ModelStatusReport = Record<string, LocalModelStatus>;

export interface RuntimeStatus {
  sidecar_id: RuntimeId;
  installed: boolean;
  available_on_platform: boolean;
  unavailable_reason: string | null;
  dependent_model_ids: string[];
  downloading: boolean;
}

export interface ModelRequirementCheck {
  can_run: boolean;
  reason: string | null;
}

export interface DownloadProgress {
  model_type: string;
  downloaded_bytes: number;
  total_bytes: number | null;
  percent: number | null;
}

export interface RuntimeDownloadProgress {
  sidecar_id: string;
  downloaded_bytes: number;
  total_bytes: number | null;
  percent: number | null;
}

/** The settings window polls the model status at this pace while it is open. */
export const MODEL_STATUS_POLL_MS = 2000;

/** The error of `downloadModel` while the model's engine runtime is missing. */
export const INSTALL_RUNTIME_FIRST = "install_runtime_first";

export const getModelCatalog = () => invoke<CatalogProvider[]>("get_model_catalog");
export const getModelStatus = () => invoke<ModelStatusReport>("get_model_status");
export const downloadModel = (modelType: string) =>
  invoke<null>("download_model", { modelType });
export const cancelDownload = (target: "model" | "runtime", id: string) =>
  invoke<boolean>("cancel_download", { target, id });
export const deleteLocalModel = (modelId: string) =>
  invoke<null>("delete_local_model", { modelId });

export const startLocalModel = (modelId: string) => invoke<null>("start_local_model", { modelId });
export const stopLocalModel = (modelId: string) => invoke<null>("stop_local_model", { modelId });
export const restartLocalModel = (modelId: string) =>
  invoke<null>("restart_local_model", { modelId });
export const stopAllLocalModels = () => invoke<null>("stop_all_local_models");

export const installRuntime = (sidecarId: string) =>
  invoke<null>("install_runtime", { sidecarId });
export const uninstallRuntime = (sidecarId: string) =>
  invoke<null>("uninstall_runtime", { sidecarId });
export const uninstallSidecar = (modelId: string) =>
  invoke<null>("uninstall_sidecar", { modelId });
export const getRuntimeStatus = () => invoke<RuntimeStatus[]>("get_runtime_status");

export const checkModelRequirements = (modelId: string) =>
  invoke<ModelRequirementCheck>("check_model_requirements", { modelId });
export const isSidecarInstalledForModel = (modelId: string) =>
  invoke<boolean>("is_sidecar_installed_for_model", { modelId });
export const isSidecarAvailableForModel = (modelId: string) =>
  invoke<boolean>("is_sidecar_available_for_model", { modelId });

/** Stores the key (a blank key removes it); resolves with the settings, keys masked. */
export const setProviderKey = (provider: string, apiKey: string) =>
  invoke<Settings>("set_provider_key", { provider, apiKey });
export const removeProviderKey = (provider: string) =>
  invoke<Settings>("remove_provider_key", { provider });
/** False only for a blank key; a refused key rejects with the service's answer. */
export const testProviderKey = (provider: string, apiKey: string) =>
  invoke<boolean>("test_provider_key", { provider, apiKey });

export const onModelDownloadProgress = (
  handler: EventHandler<DownloadProgress>,
): Promise<Unlisten> => listen<DownloadProgress>("model-download-progress", handler);
export const onRuntimeDownloadProgress = (
  handler: EventHandler<RuntimeDownloadProgress>,
): Promise<Unlisten> => listen<RuntimeDownloadProgress>("sidecar-download-progress", handler);
