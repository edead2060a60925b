// The AI & Models tab at run time: the catalog (once per visit), the local
// models' and runtimes' status polled every 2 s, download progress from the
// native events, and the provider-key and engine actions with their errors.
import { Subscriptions } from "../../../lib/api/events";
import * as api from "../../../lib/api/models";
import { errorText } from "../../../lib/api/unavailable";
import { t } from "../../../lib/i18n";
import { storedKeyOf } from "../../../lib/providerKeys";
import { keyChecks } from "../../../lib/state/keyChecks.svelte";
import { keyCheckOutcome, type KeyCheckOutcome } from "../../../lib/userErrors";
import type { SettingsController } from "./controller.svelte";
import {
  downloadErrorText,
  EMPTY_PROGRESS,
  installedDependents,
  modelAvailable,
  readProgress,
  runtimeOfModel,
  uninstallQuestion,
  type Progress,
  type TestState,
} from "./models";

export class ModelsController {
  catalog = $state<api.CatalogProvider[] | null>(null);
  catalogError = $state("");
  statuses = $state<api.ModelStatusReport>({});
  runtimes = $state<api.RuntimeStatus[]>([]);
  modelProgress = $state<Record<string, Progress>>({});
  runtimeProgress = $state<Record<string, Progress>>({});
  modelErrors = $state<Record<string, string>>({});
  runtimeErrors = $state<Record<string, string>>({});
  busy = $state<Record<string, boolean>>({});
  /** Provider cards: typed keys, test results, errors, expanded cards. */
  typed = $state<Record<string, string>>({});
  tests = $state<Record<string, TestState>>({});
  keyErrors = $state<Record<string, string>>({});
  expanded = $state<Record<string, boolean>>({});

  private readonly subscriptions = new Subscriptions();
  private poll: ReturnType<typeof setInterval> | null = null;
  private stopped = false;
  private started = false;

  constructor(private readonly page: SettingsController) {}

  /** The page mounted: status now and every 2 s, and the progress events. */
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.subscriptions.add(
      api.onModelDownloadProgress((e) => {
        const p = readProgress(e.payload, "model_type");
        if (p && this.busy[`model:${p.id}`]) this.modelProgress[p.id] = p.progress;
      }),
    );
    void this.subscriptions.add(
      api.onRuntimeDownloadProgress((e) => {
        const p = readProgress(e.payload, "sidecar_id");
        if (p) this.runtimeProgress[p.id] = p.progress;
      }),
    );
    void this.refresh();
    this.poll = setInterval(() => void this.refresh(), api.MODEL_STATUS_POLL_MS);
  }

  stop(): void {
    this.stopped = true;
    this.subscriptions.close();
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
  }

  get holding(): boolean {
    return this.poll !== null;
  }

  /** Once per visit, when the tab is first shown. */
  async loadCatalog(): Promise<void> {
    if (this.catalog !== null) return;
    try {
      const c = await api.getModelCatalog();
      if (!this.stopped) this.catalog = Array.isArray(c) ? c : [];
    } catch (e) {
      if (!this.stopped) this.catalogError = errorText(e);
    }
  }

  async refresh(): Promise<void> {
    try {
      const s = await api.getModelStatus();
      if (this.stopped) return;
      if (s && typeof s === "object") this.statuses = s;
      // A runtime whose model has started needs no install progress any more.
      for (const id of Object.keys(this.runtimeProgress)) {
        const models = this.runtimes.find((r) => r.sidecar_id === id)?.dependent_model_ids ?? [];
        if (!this.busy[`runtime:${id}`] && !models.some((m) => this.statuses[m]?.status === "Starting")) {
          delete this.runtimeProgress[id];
        }
      }
    } catch (e) {
      console.warn("Failed to get model statuses:", e);
    }
    try {
      const r = await api.getRuntimeStatus();
      if (!this.stopped && Array.isArray(r)) this.runtimes = r;
    } catch (e) {
      console.warn("Failed to get runtime status:", e);
    }
  }

  available(modelId: string): boolean {
    return modelAvailable(modelId, this.runtimes, this.page.runtimeAvailable);
  }

  runtime(id: string): api.RuntimeStatus | undefined {
    return this.runtimes.find((r) => r.sidecar_id === id);
  }

  async installRuntime(id: string): Promise<void> {
    const key = `runtime:${id}`;
    if (this.busy[key]) return;
    this.busy[key] = true;
    delete this.runtimeErrors[id];
    this.runtimeProgress[id] = { ...EMPTY_PROGRESS };
    try {
      await api.installRuntime(id);
    } catch (e) {
      this.runtimeErrors[id] = downloadErrorText(errorText(e), this.page.locale);
    } finally {
      this.busy[key] = false;
      delete this.runtimeProgress[id];
    }
    await this.refresh();
  }

  async uninstallRuntime(id: string): Promise<void> {
    const key = `runtime:${id}`;
    if (this.busy[key]) return;
    const count = installedDependents(this.runtime(id), this.statuses);
    const locale = this.page.locale;
    if (!(await this.page.confirm(uninstallQuestion(count, locale), t(locale, "set.uninstall_runtime")))) return;
    this.busy[key] = true;
    delete this.runtimeErrors[id];
    try {
      await api.uninstallRuntime(id);
    } catch (e) {
      this.runtimeErrors[id] = downloadErrorText(errorText(e), this.page.locale);
    } finally {
      this.busy[key] = false;
    }
    await this.refresh();
  }

  async download(modelId: string): Promise<void> {
    const key = `model:${modelId}`;
    if (this.busy[key]) return;
    this.busy[key] = true;
    delete this.modelErrors[modelId];
    this.modelProgress[modelId] = { ...EMPTY_PROGRESS };
    let downloaded = false;
    try {
      await api.downloadModel(modelId);
      downloaded = true;
    } catch (e) {
      this.modelErrors[modelId] = downloadErrorText(errorText(e), this.page.locale);
    } finally {
      this.busy[key] = false;
      delete this.modelProgress[modelId];
    }
    await this.refresh();
    if (!downloaded || !this.available(modelId)) return;
    try {
      await api.startLocalModel(modelId);
    } catch (e) {
      this.modelErrors[modelId] = errorText(e);
    }
    await this.refresh();
  }

  async cancelDownload(target: "model" | "runtime", id: string): Promise<void> {
    try {
      await api.cancelDownload(target, id);
    } catch (e) {
      console.warn("Failed to cancel download:", e);
    }
  }

  async run(action: "start" | "stop" | "restart" | "delete", modelId: string): Promise<void> {
    const key = `model:${modelId}`;
    if (this.busy[key]) return;
    const locale = this.page.locale;
    if (action === "delete" && !(await this.page.confirm(t(locale, "set.delete_model_ask"), t(locale, "set.delete_model"))))
      return;
    this.busy[key] = true;
    delete this.modelErrors[modelId];
    const call = {
      start: api.startLocalModel,
      stop: api.stopLocalModel,
      restart: api.restartLocalModel,
      delete: api.deleteLocalModel,
    }[action];
    try {
      await call(modelId);
    } catch (e) {
      this.modelErrors[modelId] = errorText(e);
    } finally {
      this.busy[key] = false;
    }
    await this.refresh();
  }

  /** The provider's name as the catalog gives it. */
  providerName(provider: string): string {
    return this.catalog?.find((p) => p.id === provider)?.name ?? provider;
  }

  private async check(provider: string, key: string): Promise<KeyCheckOutcome> {
    try {
      return keyCheckOutcome(this.providerName(provider), { value: await api.testProviderKey(provider, key) }, this.page.locale);
    } catch (e) {
      console.warn("test_provider_key failed:", e);
      return keyCheckOutcome(this.providerName(provider), { error: errorText(e) }, this.page.locale);
    }
  }

  /**
   * Test: the typed key, else the stored one; nothing without a key. Only a
   * check of the stored key changes what its row says about it.
   */
  async testKey(provider: string): Promise<void> {
    const typed = (this.typed[provider] ?? "").trim();
    const stored = storedKeyOf(this.page.record, provider);
    const key = typed || stored;
    if (!key || this.tests[provider]?.kind === "testing") return;
    this.tests[provider] = { kind: "testing" };
    if (!typed) keyChecks.checking(provider, stored);
    const outcome = await this.check(provider, key);
    this.tests[provider] = outcome.kind === "ok" ? { kind: "valid" } : { kind: "error", text: outcome.text };
    if (typed) this.typedOutcome[provider] = { key: typed, outcome };
    else keyChecks.record(provider, stored, outcome);
  }

  /** The outcome of the last test of a typed key, carried over when that key is saved. */
  private readonly typedOutcome: Record<string, { key: string; outcome: KeyCheckOutcome }> = {};

  /**
   * Save stores the key, then makes sure the row tells the truth about it:
   * the result of testing that key just before, else a check of its own.
   */
  async saveKey(provider: string): Promise<void> {
    const key = (this.typed[provider] ?? "").trim();
    const busyKey = `key:${provider}`;
    if (!key || this.busy[busyKey]) return;
    this.busy[busyKey] = true;
    delete this.keyErrors[provider];
    let stored = "";
    try {
      const record = await api.setProviderKey(provider, key);
      this.page.adopt(record);
      stored = storedKeyOf(record, provider);
      this.typed[provider] = "";
      delete this.tests[provider];
    } catch (e) {
      console.error("set_provider_key failed:", e);
      this.keyErrors[provider] = errorText(e);
    } finally {
      this.busy[busyKey] = false;
    }
    if (!stored) return;
    const tested = this.typedOutcome[provider];
    delete this.typedOutcome[provider];
    if (tested && tested.key === key) {
      keyChecks.record(provider, stored, tested.outcome);
      return;
    }
    keyChecks.checking(provider, stored);
    keyChecks.record(provider, stored, await this.check(provider, stored));
  }

  async removeKey(provider: string): Promise<void> {
    const busyKey = `key:${provider}`;
    if (this.busy[busyKey]) return;
    this.busy[busyKey] = true;
    delete this.keyErrors[provider];
    try {
      const record = await api.removeProviderKey(provider);
      this.page.adopt(record);
      this.typed[provider] = "";
      delete this.tests[provider];
      keyChecks.forget(provider);
    } catch (e) {
      console.error("remove_provider_key failed:", e);
      this.keyErrors[provider] = errorText(e);
    } finally {
      this.busy[busyKey] = false;
    }
  }

  runtimeFor(modelId: string) {
    return runtimeOfModel(modelId);
  }
}
