// The AI & Models tab's fixed tables and derived texts: the local engines
// (runtimes) with their models, the cloud providers of the catalog, states,
// progress and the confirmation texts.
import type { KeyCheck } from "../../../lib/state/keyChecks.svelte";
import { downloadErrorSentence } from "../../../lib/userErrors";
import type { CatalogProvider, LocalModelStatus, RuntimeStatus } from "../../../lib/api/models";
import { countedText, percentText, t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/settings";

export interface LocalModelInfo {
  id: string;
  name: string;
  sizeMb: number;
  languages: string;
}

export interface RuntimeInfo {
  id: "sherpa-onnx" | "whisper-cpp";
  label: string;
  models: readonly LocalModelInfo[];
}

export const RUNTIMES: readonly RuntimeInfo[] = [
  {
    id: "sherpa-onnx",
    label: "Sherpa-ONNX",
    models: [
      { id: "sensevoice", name: "SenseVoice Small", sizeMb: 150, languages: "EN, ZH, JA, KO, YUE" },
      { id: "parakeet_tdt_06b", name: "Parakeet TDT 0.6B", sizeMb: 460, languages: "English only" },
      { id: "moonshine_small", name: "Moonshine Small", sizeMb: 103, languages: "English only" },
    ],
  },
  {
    id: "whisper-cpp",
    label: "Whisper.cpp",
    models: [{ id: "whisper_base", name: "Whisper Base", sizeMb: 142, languages: "99 languages" }],
  },
];

export const LOCAL_MODEL_IDS: readonly string[] = RUNTIMES.flatMap((r) => r.models.map((m) => m.id));

export function runtimeOfModel(modelId: string): RuntimeInfo | undefined {
  return RUNTIMES.find((r) => r.models.some((m) => m.id === modelId));
}

export interface Progress {
  percent: number | null;
  downloaded: number;
  total: number | null;
}

export const EMPTY_PROGRESS: Progress = { percent: null, downloaded: 0, total: null };

/** A progress event's payload, or null when it is not one. */
export function readProgress(payload: unknown, idKey: "model_type" | "sidecar_id"): { id: string; progress: Progress } | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p[idKey] !== "string" || typeof p.downloaded_bytes !== "number") return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  return {
    id: p[idKey] as string,
    progress: { percent: num(p.percent), downloaded: p.downloaded_bytes as number, total: num(p.total_bytes) },
  };
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${Math.round(bytes / 1024 ** 2)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

export function formatSize(mb: number): string {
  return mb >= 1000 ? `${(mb / 1000).toFixed(1)} GB` : `${mb} MB`;
}

export function progressText(p: Progress, locale: Locale = "en"): string {
  const got = formatBytes(p.downloaded);
  if (p.percent !== null) {
    const percent = percentText(locale, Math.round(p.percent));
    if (p.total === null) return tf(locale, "set.progress", { percent, got });
    return tf(locale, "set.progress_of", { percent, got, total: formatBytes(p.total) });
  }
  return p.downloaded > 0 ? got : t(locale, "set.starting");
}

/** The key of a counted text: "_1" and "_many" everywhere, "_2" and "_few" (3–10) in Arabic too. */
const COUNTED = ["_1", "_2", "_few", "_many"];

/** "1 model", "3 models" in the page's language. */
export function modelCount(n: number, locale: Locale = "en"): string {
  return countedText(locale, "set.models", n, COUNTED);
}

/** A model state as the badge reads it. */
export function modelStateText(state: ModelState, locale: Locale = "en"): string {
  return t(locale, `set.state.${state}`);
}

/** The languages a model knows: codes stay as they are, the two phrases are translated. */
export function modelLanguagesText(languages: string, locale: Locale = "en"): string {
  if (languages === "English only") return t(locale, "set.lang_english_only");
  if (languages === "99 languages") return t(locale, "set.lang_99");
  return languages;
}

export type ModelState = "Not installed" | "Downloading…" | "Installed" | "Starting" | "Running" | "Stopped" | "Unavailable";

export function modelState(status: LocalModelStatus | undefined, downloading: boolean, available: boolean): ModelState {
  if (downloading) return "Downloading…";
  if (!available) return "Unavailable";
  if (!status || !status.installed || status.status === "NotInstalled") return "Not installed";
  switch (status.status) {
    case "Running":
      return "Running";
    case "Starting":
      return "Starting";
    case "Stopped":
      return "Stopped";
    default:
      return "Installed";
  }
}

/** "RAM ~<size>": the running engine's memory. */
export function ramText(status: LocalModelStatus | undefined, locale: Locale = "en"): string | null {
  const rss = status?.rss_bytes;
  return typeof rss === "number" && rss > 0 ? tf(locale, "set.ram", { size: formatBytes(rss) }) : null;
}

/** The dependent models of a runtime that are installed and not "NotInstalled". */
export function installedDependents(runtime: RuntimeStatus | undefined, statuses: Record<string, LocalModelStatus>): number {
  return (runtime?.dependent_model_ids ?? []).filter((id) => {
    const s = statuses[id];
    return s && s.installed && s.status !== "NotInstalled";
  }).length;
}

export function uninstallQuestion(installedModels: number, locale: Locale = "en"): string {
  return installedModels > 0
    ? countedText(locale, "set.uninstall_ask", installedModels, COUNTED)
    : t(locale, "set.uninstall_ask");
}

export function runtimeStateText(runtime: RuntimeStatus | undefined, installing: boolean, locale: Locale = "en"): string {
  if (installing) return t(locale, "set.installing");
  if (runtime && !runtime.available_on_platform) return t(locale, "set.engine_unavailable");
  return t(locale, runtime?.installed ? "set.installed" : "set.not_installed");
}

export function downloadErrorText(error: string, locale: Locale = "en"): string {
  return downloadErrorSentence(error, locale);
}

/** The catalog's cloud providers: everything but "local" and "orvel_cloud". */
export function cloudProviders(catalog: CatalogProvider[] | null): CatalogProvider[] {
  return (catalog ?? []).filter((p) => p.id !== "local" && p.id !== "orvel_cloud");
}

export function hasKey(keys: Record<string, unknown> | undefined, provider: string): boolean {
  const v = keys?.[provider];
  return typeof v === "string" && v.trim() !== "";
}

/** The badge of a connected provider: what the last check of its stored key found. */
export function keyBadge(
  check: KeyCheck,
  providerName: string,
  locale: Locale = "en",
): { label: string; tone: "ok" | "warn" | "error" | "" } {
  switch (check.kind) {
    case "ok":
      return { label: t(locale, "set.badge.ok"), tone: "ok" };
    case "checking":
      return { label: t(locale, "set.badge.checking"), tone: "" };
    case "unreachable":
      return { label: tf(locale, "set.badge.unreachable", { name: providerName }), tone: "warn" };
    case "refused":
      return { label: t(locale, "set.badge.refused"), tone: "error" };
    case "failed":
      return { label: t(locale, "set.badge.failed"), tone: "warn" };
    default:
      return { label: t(locale, "set.badge.unchecked"), tone: "" };
  }
}

export type TestState = { kind: "idle" } | { kind: "testing" } | { kind: "valid" } | { kind: "invalid" } | { kind: "error"; text: string };

export function testStateText(state: TestState, locale: Locale = "en"): string {
  switch (state.kind) {
    case "testing":
      return t(locale, "set.testing");
    case "valid":
      return t(locale, "set.key_valid");
    case "invalid":
      return t(locale, "set.key_invalid");
    case "error":
      return state.text || t(locale, "set.check_failed");
    default:
      return "";
  }
}

/** Whether a model can run here: its runtime is available on this platform. */
export function modelAvailable(modelId: string, runtimes: RuntimeStatus[], initial: Record<string, boolean>): boolean {
  const runtime = runtimeOfModel(modelId);
  const row = runtimes.find((r) => r.sidecar_id === runtime?.id);
  if (row) return row.available_on_platform;
  return initial[modelId] ?? true;
}
