// The settings page at run time: loading and normalising the record, the
// 400 ms save, the tabs and sections, jumps to a section, the runtime
// capabilities of the General and Voice Input tabs, and the page's own
// confirmation dialog. stop() ends every timer and subscription.
import { onEvent, Subscriptions } from "../../../lib/api/events";
import * as models from "../../../lib/api/models";
import * as settingsApi from "../../../lib/api/settings";
import * as system from "../../../lib/api/system";
import { errorText, isUnavailable } from "../../../lib/api/unavailable";
import { resolveLocale, t, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/settings";
import { settingsState } from "../../../lib/state/settings.svelte";
import type { AppConfig, SettingsTarget } from "../../../lib/types/settings";
import type { RuntimeCapabilities } from "../../../lib/types/status";
import {
  CAPABILITIES_POLL_MS,
  HIGHLIGHT_MS,
  isTabId,
  normalizeLoaded,
  prepareForSave,
  SAVE_DELAY_MS,
  SECTIONS,
  sectionElementId,
  type TabId,
} from "./logic";
import { LOCAL_MODEL_IDS } from "./models";

export interface Confirmation {
  text: string;
  confirmLabel: string;
  resolve: (ok: boolean) => void;
}

type Hook = () => void;

/** Deep equality of two JSON values, whatever the order of their keys. */
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.hasOwn(b, k) && sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

export class SettingsController {
  record = $state<AppConfig | null>(null);
  platform = $state("web");
  loaded = $state(false);
  loadError = $state("");
  saveError = $state("");
  /** A save request is on its way to the native side. */
  saving = $state(false);
  tab = $state<TabId>("general");
  open = $state<Record<string, boolean>>(Object.fromEntries(Object.entries(SECTIONS).map(([id, s]) => [id, s.open])));
  highlighted = $state<string | null>(null);
  dataPath = $state("");
  capabilities = $state<RuntimeCapabilities | null>(null);
  capabilitiesUnavailable = $state(false);
  confirmation = $state<Confirmation | null>(null);
  /** Per model id, read once at load. */
  requirements = $state<Record<string, models.ModelRequirementCheck>>({});
  runtimeAvailable = $state<Record<string, boolean>>({});

  private readonly subscriptions = new Subscriptions();
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private highlightTimer: ReturnType<typeof setTimeout> | null = null;
  private capabilitiesTimer: ReturnType<typeof setInterval> | null = null;
  private stopped = false;
  private saveAgain = false;
  /** The last record announced while the page was busy, taken once it is not. */
  private deferred: AppConfig | null = null;
  private readonly savedHooks = new Set<Hook>();
  private readonly windowListeners: (() => void)[] = [];

  constructor(
    private readonly scroller: (id: string) => void = (id) =>
      document.getElementById(id)?.scrollIntoView({ behavior: "smooth", block: "start" }),
  ) {}

  /** The window's language, for the texts the page's code writes. */
  get locale(): Locale {
    return resolveLocale(settingsState.record?.ui_locale, typeof navigator === "undefined" ? undefined : navigator.language);
  }

  /** Dirty (a save is waiting) or in flight: announcements do not replace the record. */
  get busy(): boolean {
    return this.saving || this.saveTimer !== null;
  }

  async start(target: SettingsTarget | null = null, win: Window | null = typeof window === "undefined" ? null : window): Promise<void> {
    void this.subscriptions.add(onEvent("settings_updated", (p) => this.onSettingsUpdated(p)));
    if (win) {
      const recheck = () => {
        if (this.capabilitiesTimer !== null) void this.refreshCapabilities();
      };
      const onVisible = () => {
        if (win.document.visibilityState === "visible") recheck();
      };
      win.addEventListener("focus", recheck);
      win.document.addEventListener("visibilitychange", onVisible);
      this.windowListeners.push(
        () => win.removeEventListener("focus", recheck),
        () => win.document.removeEventListener("visibilitychange", onVisible),
      );
    }
    const [settings, platform, ...perModel] = await Promise.allSettled([
      settingsApi.getSettings(),
      system.getPlatform(),
      ...LOCAL_MODEL_IDS.map((id) =>
        Promise.allSettled([models.checkModelRequirements(id), models.isSidecarAvailableForModel(id)]),
      ),
    ]);
    if (this.stopped) return;
    this.platform = platform.status === "fulfilled" && typeof platform.value === "string" ? platform.value : settingsState.platform;
    const requirements: Record<string, models.ModelRequirementCheck> = {};
    const available: Record<string, boolean> = {};
    perModel.forEach((r, i) => {
      if (r.status !== "fulfilled") return;
      const [req, avail] = r.value as [PromiseSettledResult<models.ModelRequirementCheck>, PromiseSettledResult<boolean>];
      if (req.status === "fulfilled" && req.value) requirements[LOCAL_MODEL_IDS[i]] = req.value;
      if (avail.status === "fulfilled" && typeof avail.value === "boolean") available[LOCAL_MODEL_IDS[i]] = avail.value;
    });
    this.requirements = requirements;
    this.runtimeAvailable = available;
    if (settings.status === "fulfilled" && settings.value && typeof settings.value === "object") {
      this.record = normalizeLoaded(settings.value);
    } else {
      // The frame's copy, when it has one, is better than nothing.
      this.loadError = settings.status === "rejected" ? errorText(settings.reason) : "";
      if (settingsState.record) this.record = normalizeLoaded(settingsState.record);
    }
    this.loaded = true;
    settingsApi
      .getAppDataPath()
      .then((p) => {
        if (!this.stopped && typeof p === "string") this.dataPath = p;
      })
      .catch(() => {});
    this.openTab(target && isTabId(target.tab) ? target.tab : this.tab);
    if (target) this.jump(target);
  }

  stop(): void {
    if (this.stopped) return;
    // A change made just before leaving is not lost.
    const pending = this.saveTimer !== null;
    this.clearSaveTimer();
    if (pending) void this.saveNow();
    this.stopped = true;
    this.subscriptions.close();
    this.stopCapabilities();
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
    for (const remove of this.windowListeners.splice(0)) remove();
    this.confirmation?.resolve(false);
    this.confirmation = null;
  }

  /** Runs after every successful save (a tab reloads what depends on it). */
  onSaved(hook: Hook): () => void {
    this.savedHooks.add(hook);
    return () => this.savedHooks.delete(hook);
  }

  /** Changes the record and saves it 400 ms after the last change (at once when asked). */
  change(edit: (record: AppConfig) => void, options: { now?: boolean } = {}): void {
    if (!this.record) return;
    this.deferred = null;
    edit(this.record);
    this.saveError = "";
    if (options.now) {
      this.clearSaveTimer();
      void this.saveNow();
      return;
    }
    this.clearSaveTimer();
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.saveNow();
    }, SAVE_DELAY_MS);
  }

  /** Saves the record now; a save asked for meanwhile follows this one. */
  async saveNow(): Promise<boolean> {
    if (!this.record) return false;
    if (this.saving) {
      this.saveAgain = true;
      return false;
    }
    this.saving = true;
    let ok = false;
    try {
      await settingsApi.saveSettings(prepareForSave($state.snapshot(this.record) as AppConfig));
      ok = true;
      if (!this.stopped) this.saveError = "";
    } catch (e) {
      console.error("Failed to save settings:", e);
      if (!this.stopped) this.saveError = errorText(e);
    } finally {
      this.saving = false;
    }
    if (ok && !this.stopped) {
      try {
        const p = await system.getPlatform();
        if (typeof p === "string") this.platform = p;
      } catch {
        // The platform stays as it was.
      }
      for (const hook of this.savedHooks) hook();
    }
    if (this.saveAgain && !this.stopped) {
      this.saveAgain = false;
      return this.saveNow();
    }
    // What the native side stored (after its own clamps) once nothing else is pending.
    if (ok && this.deferred && !this.busy && !this.stopped) {
      this.record = normalizeLoaded(this.deferred);
    }
    this.deferred = null;
    return ok;
  }

  /** Takes a record a command answered with (provider keys), unless the page is editing. */
  adopt(record: unknown): void {
    if (!record || typeof record !== "object" || Array.isArray(record)) return;
    this.record = normalizeLoaded(record as AppConfig);
  }

  onSettingsUpdated(payload: unknown): void {
    if (!payload || typeof payload !== "object" || Array.isArray(payload)) return;
    if (this.busy) {
      this.deferred = payload as AppConfig;
      return;
    }
    this.deferred = null;
    const next = normalizeLoaded(payload as AppConfig);
    // The echo of the page's own save: replacing the record would redraw every
    // field and undo what the user is typing into one.
    if (this.record && sameValue(next, $state.snapshot(this.record))) return;
    this.record = next;
  }

  openTab(id: TabId): void {
    this.tab = id;
    if (id === "dictation" || id === "general") this.startCapabilities();
    else this.stopCapabilities();
  }

  toggle(section: string): void {
    this.open[section] = !this.open[section];
  }

  /** Opens the tab, expands the section, scrolls it into view and highlights it. */
  jump(target: SettingsTarget): void {
    if (isTabId(target.tab)) this.openTab(target.tab);
    const section = target.section;
    if (!section || !SECTIONS[section]) return;
    this.open[section] = true;
    this.highlighted = section;
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
    this.highlightTimer = setTimeout(() => {
      this.highlightTimer = null;
      if (this.highlighted === section) this.highlighted = null;
    }, HIGHLIGHT_MS);
    // After the tab's sections are in the document.
    setTimeout(() => {
      if (!this.stopped) this.scroller(sectionElementId(section));
    }, 0);
  }

  /** The page's own confirmation: resolves true when the user confirms. */
  confirm(text: string, confirmLabel = t(this.locale, "set.continue")): Promise<boolean> {
    this.confirmation?.resolve(false);
    return new Promise((resolve) => {
      this.confirmation = {
        text,
        confirmLabel,
        resolve: (ok) => {
          this.confirmation = null;
          resolve(ok);
        },
      };
    });
  }

  async refreshCapabilities(): Promise<void> {
    try {
      const caps = await system.getRuntimeCapabilities();
      if (this.stopped) return;
      this.capabilities = caps && typeof caps === "object" ? caps : null;
      this.capabilitiesUnavailable = false;
    } catch (e) {
      if (this.stopped) return;
      if (isUnavailable(e)) {
        // Not part of this build: nothing to poll for.
        this.capabilitiesUnavailable = true;
        this.stopCapabilities();
      }
    }
  }

  private startCapabilities(): void {
    if (this.capabilitiesTimer !== null || this.stopped) return;
    void this.refreshCapabilities();
    if (this.capabilitiesUnavailable) return;
    this.capabilitiesTimer = setInterval(() => void this.refreshCapabilities(), CAPABILITIES_POLL_MS);
  }

  private stopCapabilities(): void {
    if (this.capabilitiesTimer !== null) clearInterval(this.capabilitiesTimer);
    this.capabilitiesTimer = null;
  }

  private clearSaveTimer(): void {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  /** Timers still held (tests look at this). */
  get holding(): { save: boolean; capabilities: boolean; highlight: boolean } {
    return { save: this.saveTimer !== null, capabilities: this.capabilitiesTimer !== null, highlight: this.highlightTimer !== null };
  }
}
