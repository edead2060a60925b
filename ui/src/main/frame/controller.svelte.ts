// The main window's frame at run time: the start-up sequence, the events it
// follows, its timers and the chips' data. One instance lives while the
// window's document is mounted; stop() ends every subscription and timer.
import * as account from "../../lib/api/account";
import { isInShell, onEvent, Subscriptions } from "../../lib/api/events";
import * as settingsApi from "../../lib/api/settings";
import * as system from "../../lib/api/system";
import { isUnavailable } from "../../lib/api/unavailable";
import { loadWithRetries } from "../../lib/settingsLoad";
import type { Locale } from "../../lib/i18n";
import { storedKeyOf } from "../../lib/providerKeys";
import { keyChecks, type KeyCheckState } from "../../lib/state/keyChecks.svelte";
import { settingsState } from "../../lib/state/settings.svelte";
import { liveDictation } from "../../lib/stores";
import { usageEvents } from "../../lib/usageEvents";
import type { AppConfig } from "../../lib/types/settings";
import type { Account, ModeStackHealth, RuntimeCapabilities, SyncStatus } from "../../lib/types/status";
import { navigation } from "../navigation.svelte";
import { trayPage } from "../pages";
import { healthFixNavigation } from "../routing";
import { activeMode, modeHealth, needsAttention, readiness, refusedKeyProvider, signedIn, type Readiness } from "./logic";
import { SAMPLE_SETTINGS } from "./sample";

export const SYNC_POLL_MS = 15_000;
export const DB_POLL_MS = 30_000;
export const CLOCK_TICK_MS = 60_000;
export const ATTENTION_MIN_GAP_MS = 5_000;

export interface FrameQuery {
  skipOnboarding: boolean;
  forceOnboarding: boolean;
}

export function readQuery(search: string, inShell: boolean): FrameQuery {
  const q = new URLSearchParams(search);
  return { skipOnboarding: q.get("skipOnboarding") === "1", forceOnboarding: !inShell && q.get("e2eOnboarding") === "1" };
}

export class FrameController {
  onboardingOpen = $state(false);
  dbOk = $state(true);
  lastLatencyMs = $state<number | null>(null);
  sync = $state<SyncStatus | null>(null);
  syncRunning = $state(false);
  /** Commands the native side does not offer yet; the chips show so. */
  syncUnavailable = $state(false);
  account = $state<Account | null>(null);
  avatar = $state<string | null>(null);
  accountUnavailable = $state(false);
  health = $state<ModeStackHealth[]>([]);
  attention = $state(false);
  version = $state("");
  now = $state(Date.now());
  announcement = $state("");

  private readonly subscriptions = new Subscriptions();
  private readonly timers: ReturnType<typeof setInterval>[] = [];
  private stopped = false;
  private lastAttentionAt = -Infinity;
  private query: FrameQuery = { skipOnboarding: false, forceOnboarding: false };
  private readonly windowListeners: (() => void)[] = [];

  constructor(private readonly clock: () => number = Date.now) {}

  async start(search = "", win: Window | null = typeof window === "undefined" ? null : window): Promise<void> {
    const inShell = isInShell();
    this.query = readQuery(search, inShell);
    if (!inShell) {
      settingsState.record = structuredClone(SAMPLE_SETTINGS);
      settingsState.platform = "web";
      settingsState.loaded = true;
      this.onboardingOpen = this.query.forceOnboarding;
      return;
    }
    this.listen("app_reset", () => this.setOnboarding(true));
    this.listen("tray-navigate", (p) => {
      const page = trayPage(p);
      if (page) navigation.open(page);
    });
    this.listen("open-health-fix", (p) => this.routeHealthFix(p));
    this.listen("account-signed-in", () => void this.loadAccount().then(() => this.refreshSync()));
    this.listen("account-signed-out", () => void this.loadAccount().then(() => this.refreshSync()));
    this.listen("settings_updated", (p) => this.onSettingsUpdated(p));
    this.listen("transcription-saved", (p) => {
      const ms = (p as { latency_ms?: unknown } | null)?.latency_ms;
      if (typeof ms === "number" && Number.isFinite(ms)) this.lastLatencyMs = ms;
    });
    this.listen("overlay-state-broadcast", (p) => {
      liveDictation.apply(p);
      const provider = refusedKeyProvider(p, settingsState.record);
      const message = (p as { message?: unknown } | null)?.message;
      if (provider)
        keyChecks.record(provider, storedKeyOf(settingsState.record, provider), {
          kind: "refused",
          text: typeof message === "string" ? message : "",
        });
    });
    this.listen("overlay-a11y-announce", (p) => {
      if (typeof p === "string" && p.trim()) this.announcement = p;
    });
    if (win) {
      const recheck = () => this.maybeRecomputeAttention();
      // While the window is hidden the live state is not drawn: its page
      // never draws there, and every redrawing of the frame during a take
      // left part of itself in the web process.
      const hold = () => liveDictation.hold(win.document.visibilityState === "hidden");
      hold();
      const onVisible = () => {
        hold();
        if (win.document.visibilityState === "visible") recheck();
      };
      win.addEventListener("focus", recheck);
      win.document.addEventListener("visibilitychange", onVisible);
      this.windowListeners.push(
        () => liveDictation.hold(false),
        () => win.removeEventListener("focus", recheck),
        () => win.document.removeEventListener("visibilitychange", onVisible),
      );
    }

    const loaded = await loadWithRetries(settingsApi.getSettings, undefined, undefined, () => this.stopped);
    if (this.stopped) return;
    if (!loaded.ok) {
      console.error("Failed to load settings after retries:", loaded.error);
      settingsState.loaded = true;
      // The frame still shows, so it names the platform it runs on.
      await this.loadPlatform();
      return;
    }
    settingsState.record = loaded.value;
    this.setOnboarding(loaded.value.onboarding_complete === false);
    settingsState.loaded = true;
    void usageEvents.post("app_loaded", null, loaded.value);
    await this.loadEverything();
  }

  /** Platform, account, storage, latency, timers and the attention mark. */
  async loadEverything(): Promise<void> {
    system
      .getAppVersion()
      .then((v) => (this.version = typeof v === "string" ? v : ""))
      .catch(() => {});
    await this.loadPlatform();
    if (this.stopped) return;
    void this.loadAccount();
    void this.refreshDb();
    system
      .getAggregateStats()
      .then((s) => {
        if (typeof s?.last_latency_ms === "number") this.lastLatencyMs = s.last_latency_ms;
      })
      .catch(() => {});
    void this.refreshHealth();
    this.clearTimers();
    void this.refreshSync();
    this.every(SYNC_POLL_MS, () => void this.refreshSync());
    this.every(CLOCK_TICK_MS, () => (this.now = this.clock()));
    this.every(DB_POLL_MS, () => void this.refreshDb());
    void this.recomputeAttention();
  }

  async loadPlatform(): Promise<void> {
    try {
      const p = await system.getPlatform();
      settingsState.platform = typeof p === "string" ? p : "windows";
    } catch {
      settingsState.platform = "windows";
    }
  }

  stop(): void {
    this.stopped = true;
    this.subscriptions.close();
    this.clearTimers();
    for (const remove of this.windowListeners.splice(0)) remove();
    liveDictation.stop();
  }

  /** Timers and subscriptions still held (tests look at this). */
  get holding(): { timers: number } {
    return { timers: this.timers.length };
  }

  /** Whether the active mode can dictate: the one state the sidebar and the status bar show. */
  readinessIn(locale: Locale = "en"): Readiness {
    const mode = activeMode(settingsState.record);
    return readiness(mode, modeHealth(this.health, mode?.id), this.activeKeyCheck, locale);
  }

  /** What the last check found of the active mode's cloud key. */
  get activeKeyCheck(): KeyCheckState {
    const mode = activeMode(settingsState.record);
    const provider = (mode?.voice_model?.provider || "groq").trim() || "groq";
    return keyChecks.forRecord(settingsState.record, provider).kind;
  }

  setOnboarding(open: boolean): void {
    const next = this.query.forceOnboarding || (open && !this.query.skipOnboarding);
    if (next && !this.onboardingOpen) {
      system.primeMacosAccessibility().catch((e) => {
        if (!isUnavailable(e)) console.warn("[Onboarding] permission reset failed:", e);
      });
    }
    this.onboardingOpen = next;
  }

  /** The onboarding reported completion: reload what the frame shows. */
  async onboardingFinished(): Promise<void> {
    this.onboardingOpen = false;
    try {
      settingsState.record = await settingsApi.getSettings();
    } catch (e) {
      console.warn("get_settings failed:", e);
    }
    await this.loadEverything();
  }

  onSettingsUpdated(payload: unknown): void {
    if (!payload || typeof payload !== "object" || Array.isArray(payload)) return;
    const record = payload as AppConfig;
    settingsState.record = record;
    if (typeof record.onboarding_complete === "boolean") this.setOnboarding(!record.onboarding_complete);
    void this.refreshSync();
    void this.refreshHealth();
    void this.recomputeAttention();
  }

  routeHealthFix(payload: unknown): void {
    const to = healthFixNavigation(payload);
    if (!to) return;
    if (to.page === "settings") navigation.openSettings(to.target);
    else navigation.openMode(to.modeId);
  }

  async refreshDb(): Promise<void> {
    try {
      const s = await system.getDbStatus();
      this.dbOk = Boolean(s && s.ok);
    } catch {
      this.dbOk = false;
    }
  }

  async refreshSync(): Promise<void> {
    try {
      this.sync = await settingsApi.getSyncStatus();
      this.syncUnavailable = false;
    } catch (e) {
      if (isUnavailable(e)) this.syncUnavailable = true;
      else console.warn("get_sync_status failed:", e);
    }
  }

  async runSync(): Promise<"opened-account" | "synced" | "busy"> {
    if (!signedIn(this.account) || !this.sync?.enabled) {
      navigation.open("account");
      return "opened-account";
    }
    if (this.syncRunning) return "busy";
    this.syncRunning = true;
    try {
      await settingsApi.syncNow();
    } catch (e) {
      console.warn("sync_now failed:", e);
    } finally {
      this.syncRunning = false;
    }
    await this.refreshSync();
    return "synced";
  }

  async loadAccount(): Promise<void> {
    try {
      this.account = await account.getAccount();
      this.accountUnavailable = false;
    } catch (e) {
      this.account = null;
      this.avatar = null;
      if (isUnavailable(e)) this.accountUnavailable = true;
      else console.warn("get_account failed:", e);
      return;
    }
    if (!signedIn(this.account)) {
      this.avatar = null;
      return;
    }
    try {
      const a = await account.getAccountAvatar();
      this.avatar = typeof a === "string" && a ? a : null;
    } catch (e) {
      this.avatar = null;
      if (!isUnavailable(e)) console.warn("get_account_avatar failed:", e);
    }
  }

  async refreshHealth(): Promise<void> {
    try {
      const h = await settingsApi.getModesStackHealth();
      this.health = Array.isArray(h) ? h : [];
    } catch (e) {
      this.health = [];
      console.warn("get_modes_stack_health failed:", e);
    }
  }

  maybeRecomputeAttention(): void {
    const now = this.clock();
    if (now - this.lastAttentionAt < ATTENTION_MIN_GAP_MS) return;
    void this.recomputeAttention();
  }

  async recomputeAttention(): Promise<void> {
    this.lastAttentionAt = this.clock();
    const record = settingsState.record;
    if (this.onboardingOpen || record?.dictation_enabled === false) {
      this.attention = false;
      return;
    }
    let caps: RuntimeCapabilities | null = null;
    try {
      caps = await system.getRuntimeCapabilities();
    } catch {
      caps = null;
    }
    this.attention = needsAttention(caps, this.onboardingOpen, settingsState.record?.dictation_enabled !== false);
  }

  private listen(event: string, handler: (payload: unknown) => void): void {
    void this.subscriptions.add(onEvent(event, handler));
  }

  private every(ms: number, run: () => void): void {
    if (this.stopped) return;
    this.timers.push(setInterval(run, ms));
  }

  private clearTimers(): void {
    for (const t of this.timers.splice(0)) clearInterval(t);
  }
}
