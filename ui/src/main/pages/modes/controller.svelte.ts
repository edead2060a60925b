// The dictation modes pages at run time: the settings copy, the catalog and
// mode health, coalesced mode saves, page-wide toggles saved 400 ms after the
// last change, and creating, duplicating, deleting and restoring modes.
import { invoke, listen, Subscriptions } from "../../../lib/bridge";
import { errorText } from "../../../lib/api/unavailable";
import type { CatalogProvider } from "../../../lib/api/models";
import type { ModeStackHealth } from "../../../lib/types/status";
import type { Locale } from "../../../lib/i18n";
import { SaveQueue } from "./saveQueue";
import {
  decisionFeatures,
  duplicateRecord,
  hasOwnEngines,
  mediaSettings,
  newModeRecord,
  nowText,
  withFeature,
  withMode,
  type DecisionFeatures,
  type EffectiveStack,
  type Mode,
  type Settings,
} from "./logic";

export const PAGE_SAVE_DELAY_MS = 400;

export class ModesController {
  settings = $state<Settings | null>(null);
  loaded = $state(false);
  error = $state<string | null>(null);
  platform = $state("linux");
  catalog = $state<CatalogProvider[]>([]);
  health = $state<ModeStackHealth[]>([]);
  missing = $state<string[]>([]);
  restoring = $state(false);
  duplicating = $state(false);
  stacks = $state<Record<string, EffectiveStack>>({});

  private version = 0;
  private stopped = false;
  private pageTimer: ReturnType<typeof setTimeout> | null = null;
  private pageSaving = false;
  private readonly subscriptions = new Subscriptions();
  readonly saves = new SaveQueue<Mode>(
    (mode) => this.sendMode(mode),
    (e) => this.fail(e),
    () => void this.load(),
  );

  get modes(): Mode[] {
    return this.settings?.modes ?? [];
  }

  get activeId(): string {
    return typeof this.settings?.active_mode_id === "string" ? this.settings.active_mode_id : "default";
  }

  mode(id: string | null | undefined): Mode | undefined {
    return this.modes.find((m) => m.id === id);
  }

  async start(): Promise<void> {
    void this.subscriptions.add(
      listen("settings_updated", (e) => {
        if (this.busy) return;
        if (e.payload && typeof e.payload === "object") this.settings = structuredClone(e.payload as Settings);
        void this.loadMissing();
      }),
    );
    try {
      this.platform = await invoke<string>("get_platform");
    } catch {
      this.platform = "windows";
    }
    await this.load();
    try {
      const catalog = await invoke<CatalogProvider[]>("get_model_catalog");
      if (!this.stopped) this.catalog = Array.isArray(catalog) ? catalog : [];
    } catch {
      this.catalog = [];
    }
  }

  stop(): void {
    this.stopped = true;
    this.subscriptions.close();
    if (this.pageTimer) clearTimeout(this.pageTimer);
    this.pageTimer = null;
  }

  /** A save of the page's own runs or waits. */
  get busy(): boolean {
    return this.saves.busy || this.pageSaving || this.pageTimer !== null;
  }

  async load(): Promise<void> {
    const seen = this.version;
    try {
      const record = await invoke<Settings>("get_settings");
      // A read that belongs to an older local copy, or lands while a save waits, is stale.
      if (this.stopped || seen !== this.version || this.busy) return;
      this.settings = structuredClone(record);
      this.loaded = true;
    } catch (e) {
      this.fail(e);
      this.loaded = true;
    }
    await this.loadMissing();
    await this.loadHealth();
  }

  async loadMissing(): Promise<void> {
    try {
      const ids = await invoke<string[]>("list_missing_builtin_modes");
      if (!this.stopped) this.missing = Array.isArray(ids) ? ids : [];
    } catch (e) {
      console.warn("list_missing_builtin_modes failed:", e);
    }
  }

  async loadHealth(): Promise<void> {
    try {
      const h = await invoke<ModeStackHealth[]>("get_modes_stack_health");
      if (!this.stopped) this.health = Array.isArray(h) ? h : [];
    } catch (e) {
      console.warn("Failed to load mode stack health:", e);
    }
  }

  async loadStack(modeId: string): Promise<void> {
    try {
      const s = await invoke<EffectiveStack>("get_effective_stack", { modeId });
      if (!this.stopped) this.stacks = { ...this.stacks, [modeId]: s };
    } catch (e) {
      console.warn("Failed to fetch effective stack:", e);
    }
  }

  healthOf(id: string): ModeStackHealth | undefined {
    return this.health.find((h) => h.mode_id === id);
  }

  private fail(e: unknown): void {
    this.error = errorText(e);
  }

  // ---- modes ----------------------------------------------------------

  /** Applies an edit to the local copy at once and queues its save. */
  editMode(id: string, change: (mode: Mode) => void): void {
    const mode = this.mode(id);
    if (!mode) return;
    change(mode);
    mode.updated_at = nowText();
    this.version++;
    this.error = null;
    this.saves.push(id, structuredClone($state.snapshot(mode) as Mode));
  }

  private async sendMode(mode: Mode): Promise<void> {
    if (hasOwnEngines(mode) && this.settings) {
      await invoke("save_settings", { newConfig: withMode($state.snapshot(this.settings) as Settings, mode) });
      return;
    }
    await invoke("update_mode", { mode });
  }

  /** A new mode named in the page's language. */
  async createMode(name?: string): Promise<Mode | null> {
    return this.create(newModeRecord(nowText(), name));
  }

  async duplicate(id: string, locale: Locale = "en"): Promise<Mode | null> {
    if (this.duplicating) return null;
    this.duplicating = true;
    try {
      // The copy carries the mode's last edit.
      await this.saves.idle();
      const source = this.mode(id);
      if (!source) return null;
      return await this.create(duplicateRecord($state.snapshot(source) as Mode, this.modes, nowText(), locale));
    } finally {
      this.duplicating = false;
    }
  }

  private async create(record: Mode): Promise<Mode | null> {
    this.error = null;
    try {
      const created = await invoke<Mode>("create_mode", { mode: record });
      this.version++;
      await this.load();
      return created;
    } catch (e) {
      this.fail(e);
      return null;
    }
  }

  async deleteMode(id: string): Promise<boolean> {
    const mode = this.mode(id);
    if (!mode || mode.id === "default" || mode.is_deletable === false) return false;
    this.error = null;
    try {
      await this.saves.idle();
      await invoke("delete_mode", { modeId: id });
      this.version++;
      await this.load();
      return true;
    } catch (e) {
      this.fail(e);
      return false;
    }
  }

  async setActive(id: string): Promise<void> {
    this.error = null;
    const before = this.settings?.active_mode_id;
    if (this.settings) this.settings.active_mode_id = id;
    try {
      await invoke("set_active_mode", { modeId: id });
      this.version++;
      await this.load();
    } catch (e) {
      if (this.settings) this.settings.active_mode_id = before;
      this.fail(e);
    }
  }

  async restoreMissing(): Promise<void> {
    if (this.restoring || this.missing.length === 0) return;
    this.restoring = true;
    this.error = null;
    try {
      await invoke("restore_missing_builtin_modes", { modeIds: [...this.missing] });
      this.version++;
      await this.load();
    } catch (e) {
      this.fail(e);
    } finally {
      this.restoring = false;
    }
  }

  async builtinPrompt(id: string): Promise<string | null> {
    try {
      return await invoke<string>("get_builtin_mode_prompt", { modeId: id });
    } catch {
      return null;
    }
  }

  async resetPrompt(id: string): Promise<void> {
    try {
      await this.saves.idle();
      const reply = await invoke<Mode>("reset_mode_prompt", { modeId: id });
      const mode = this.mode(id);
      if (mode && reply && typeof reply.ai_instructions === "string") mode.ai_instructions = reply.ai_instructions;
      this.version++;
    } catch (e) {
      console.warn("reset_mode_prompt failed:", e);
      this.fail(e);
    }
  }

  // ---- page-wide toggles ----------------------------------------------

  get features(): DecisionFeatures {
    return decisionFeatures(this.settings ?? {});
  }

  setFeature(key: "passthrough" | "fidelity" | "smart_auto_switch", on: boolean): void {
    this.changePage((s) => (s.decision_features = withFeature(decisionFeatures(s), key, on)));
  }

  get pauseMedia(): boolean {
    return this.settings?.pause_media_during_dictation === true;
  }
  get duckAudio(): boolean {
    return this.settings?.duck_other_audio_during_dictation === true;
  }
  get voiceCommands(): boolean {
    const f = this.settings?.formatting as { voice_commands?: unknown } | undefined;
    return f?.voice_commands === true;
  }

  setMedia(pause: boolean, duck: boolean): void {
    const m = mediaSettings(pause, duck);
    this.changePage((s) => {
      s.pause_media_during_dictation = m.pause;
      s.duck_other_audio_during_dictation = m.duck;
    });
  }

  setVoiceCommands(on: boolean): void {
    this.changePage((s) => {
      s.formatting = { ...((s.formatting as object) ?? {}), voice_commands: on };
    });
  }

  private changePage(change: (s: Settings) => void): void {
    if (!this.settings) return;
    change(this.settings);
    this.version++;
    if (this.pageTimer) clearTimeout(this.pageTimer);
    this.pageTimer = setTimeout(() => {
      this.pageTimer = null;
      void this.savePage();
    }, PAGE_SAVE_DELAY_MS);
  }

  private async savePage(): Promise<void> {
    if (!this.settings) return;
    this.pageSaving = true;
    this.error = null;
    try {
      await invoke("save_settings", { newConfig: $state.snapshot(this.settings) });
    } catch (e) {
      this.fail(e);
    } finally {
      this.pageSaving = false;
    }
    if (!this.busy) await this.load();
  }
}
