// The set-up wizard at run time: the step it is on, each step's data and
// the work of leaving a step. Every write reads the record afresh and
// changes only its own keys, so nothing written elsewhere meanwhile (a key
// saved, a sync merge) is overwritten by a stale copy.
import * as accountApi from "../../lib/api/account";
import * as audio from "../../lib/api/audio";
import { onEvent, Subscriptions } from "../../lib/api/events";
import * as models from "../../lib/api/models";
import * as settingsApi from "../../lib/api/settings";
import * as system from "../../lib/api/system";
import { retranscribeLast, uiToggleDictation } from "../../lib/api/dictation";
import { errorText } from "../../lib/api/unavailable";
import { keyCheckOutcome } from "../../lib/userErrors";
import { storedKeyOf } from "../../lib/providerKeys";
import { keyChecks } from "../../lib/state/keyChecks.svelte";
import { settingsState } from "../../lib/state/settings.svelte";
import { t, type Locale } from "../../lib/i18n";
import "../../lib/texts/onboarding";
import type { AppConfig } from "../../lib/types/settings";
import type { RuntimeCapabilities } from "../../lib/types/status";
import { RUNTIMES, readProgress, runtimeOfModel, type Progress } from "../pages/settings/models";
import { defaultShortcuts } from "../pages/settings/shortcuts";
import { desktopFamily, type DesktopFamily } from "../pages/pill/logic";
import { restoreDialog } from "../pages/account/restore.svelte";
import { SignInFlow } from "../pages/account/signIn.svelte";
import {
  ACCOUNT_CONTINUE_MS,
  applyEngine,
  applyShortcuts,
  AUTO_CONTINUE_MS,
  FALLBACK_PROVIDERS,
  initialLanguages,
  microphoneAcceptable,
  readyEngine,
  RELEASE_POLL_MS,
  RELEASE_WAIT_MS,
  releaseReady,
  RESTORE_WAIT_MS,
  SHORTCUTS_SAVE_MS,
  STEPS,
  tryStateText,
  welcomeBlock,
  withTimeout,
  type Engine,
  type TryPhase,
} from "./logic";

export interface ProviderChoice {
  id: string;
  name: string;
  speech: boolean;
  keyUrl: string;
}

function trimOrNull(v: unknown): string | null {
  return typeof v === "string" && v.trim() ? v.trim() : null;
}

/** A local model's step while it is made ready: the runtime, the download, the start. */
export type ModelPhase = "" | "setup" | "download" | "start";

export class OnboardingController {
  /** The page's language, for the texts the wizard writes as it goes. */
  locale = $state<Locale>("en");
  step = $state(0);
  changing = $state(false);
  busy = $state(false);
  platform = $state("linux");
  finishing = $state<"enter" | "skip" | null>(null);
  finishError = $state("");
  // Welcome
  beta = $state<boolean | null>(null);
  agreed = $state(false);
  email = $state("");
  welcomeError = $state("");
  readonly signIn: SignInFlow;
  // Access
  devices = $state<audio.AudioDevice[]>([]);
  device = $state("");
  caps = $state<RuntimeCapabilities | null>(null);
  capsError = $state("");
  capsLoading = $state(false);
  deferTextInsertion = $state(false);
  family = $state<DesktopFamily>("other");
  appletConnected = $state(false);
  testing = $state(false);
  level = $state(0);
  /** The level test's outcome: the key of its text, or the program's error. */
  testResult = $state("");
  // Shortcuts
  hold = $state("");
  toggle = $state("");
  languages = $state<string[]>(["en"]);
  // Engine
  providers = $state<ProviderChoice[]>([]);
  catalogFailed = $state(false);
  modelStatus = $state<models.ModelStatusReport>({});
  runtimes = $state<models.RuntimeStatus[]>([]);
  engine = $state<Engine>(null);
  modelPhase = $state<Record<string, ModelPhase>>({});
  modelProgress = $state<Record<string, Progress>>({});
  /** A download's failure as the program answered it; the page words it in its language. */
  modelError = $state<Record<string, string>>({});
  private provider = $state("groq");
  private typedKey = $state("");
  keyState = $state<"idle" | "checking" | "invalid" | "saved" | "error">("idle");
  private typedProviders = $state<string[]>([]);
  // The sentence is made in the page's language when shown, so a language
  // switch rewords an error already on screen.
  private keyErrorFor = $state<((locale: Locale) => string) | null>(null);
  get keyError(): string {
    return this.keyErrorFor?.(this.locale) ?? "";
  }

  /** A key check's error is about one provider and one key: it goes when either changes. */
  get cloudProvider(): string {
    return this.provider;
  }
  set cloudProvider(id: string) {
    if (id === this.provider) return;
    this.provider = id;
    this.clearKeyError();
  }
  get keyInput(): string {
    return this.typedKey;
  }
  set keyInput(text: string) {
    if (text === this.typedKey) return;
    this.typedKey = text;
    this.clearKeyError();
  }
  private clearKeyError(): void {
    if (this.keyState !== "invalid" && this.keyState !== "error") return;
    this.keyState = "idle";
    this.keyErrorFor = null;
  }
  // Try it
  tryPhase = $state<TryPhase>("idle");
  // Worded when shown, as the key error is.
  private tryTextFor = $state<(locale: Locale) => string>(() => "");
  get tryText(): string {
    return this.tryTextFor(this.locale);
  }
  private set tryText(text: string) {
    this.tryTextFor = () => text;
  }
  result = $state("");
  pressed = $state(false);
  tryCanRetry = $state(false);
  tryFixCode = $state("");

  private readonly subs = new Subscriptions();
  /**
   * Keys typed in this wizard, kept in memory only: signing out while the
   * onboarding is open drops the keys a sync merge brought, and with them
   * one typed alongside; those are put back.
   */
  private readonly typedKeys = new Map<string, string>();
  private engineCheck: Promise<void> | null = null;
  private engineAgain = false;
  private levelTimer: ReturnType<typeof setInterval> | null = null;
  private autoContinue: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(private readonly oncomplete: () => void) {
    this.signIn = new SignInFlow(() => this.onSignedIn());
  }

  get stepId() {
    return STEPS[this.step].id;
  }
  get signedIn(): boolean {
    return this.email !== "";
  }

  /** Why "Continue" is held (the key of its text), or null when it may go on. */
  get continueBlock(): string | null {
    if (this.busy || this.changing) return "onb.wait";
    if (this.stepId === "welcome")
      return welcomeBlock({ betaKnown: this.beta !== null, agreed: this.agreed, signInPending: this.signIn.pending });
    if (this.stepId === "access" && !this.micOk) return "onb.block_mic";
    return null;
  }
  get micOk(): boolean {
    return microphoneAcceptable(this.caps, this.capsError !== "", this.platform, this.deferTextInsertion);
  }

  async start(): Promise<void> {
    this.signIn.listen();
    this.listen("panel-applet-presence", (p) => (this.appletConnected = p === true));
    this.listen("model-download-progress", (p) => {
      const r = readProgress(p, "model_type");
      if (r) this.modelProgress = { ...this.modelProgress, [r.id]: r.progress };
    });
    this.listen("sidecar-download-progress", (p) => {
      const r = readProgress(p, "sidecar_id");
      if (r) this.modelProgress = { ...this.modelProgress, [`runtime:${r.id}`]: r.progress };
    });
    this.listen("settings_updated", () => void this.checkEngine());
    this.listen("overlay-state-broadcast", (p) => {
      const s = tryStateText(p, this.locale);
      if (!s) return;
      this.tryPhase = s.phase;
      this.tryTextFor = (locale) => tryStateText(p, locale)?.text ?? "";
      // A failed take says what to press: the try area offers that very button.
      const r = p as { kind?: unknown; can_retranscribe?: unknown; code?: unknown };
      this.tryCanRetry = r.kind === "Error" && r.can_retranscribe === true;
      this.tryFixCode = r.kind === "NeedsFix" && typeof r.code === "string" ? r.code : "";
    });
    this.listen("dictation-result", (p) => {
      if (typeof p !== "string") return;
      this.result = p;
      this.tryPhase = "done";
      this.tryText = "";
    });
    try {
      const p = await system.getPlatform();
      this.platform = p === "macos" || p === "linux" ? p : "windows";
    } catch {
      this.platform = "windows";
    }
    system.isBetaBuild().then(
      (b) => (this.beta = b === true),
      () => (this.beta = false),
    );
    const record = await this.read();
    // Agreements ticked at an earlier start stay ticked.
    if (record?.agreements_accepted === true) this.agreed = true;
    this.hold = record?.hotkey ?? defaultShortcuts(this.platform).hotkey ?? "";
    this.toggle = record?.toggle_dictation_hotkey ?? "";
    this.languages = initialLanguages(record);
    this.device = typeof record?.audio_device === "string" ? record.audio_device : "";
    void this.loadAccount();
  }

  stop(): void {
    this.stopped = true;
    this.subs.close();
    this.signIn.stop();
    if (this.levelTimer) clearInterval(this.levelTimer);
    if (this.autoContinue) clearTimeout(this.autoContinue);
  }

  private listen(event: string, handler: (p: unknown) => void): void {
    void this.subs.add(onEvent(event, handler));
  }

  private async read(): Promise<AppConfig | null> {
    try {
      const r = await settingsApi.getSettings();
      settingsState.record = r;
      return r;
    } catch (e) {
      console.warn("[Onboarding] get_settings failed:", e);
      return settingsState.record;
    }
  }

  private async write(change: (r: AppConfig) => void): Promise<AppConfig> {
    const saved = await settingsApi.updateSettings(change);
    settingsState.record = saved;
    return saved;
  }

  // ---- moving between steps ----

  async next(): Promise<void> {
    if (this.changing || this.step >= STEPS.length - 1 || this.continueBlock) return;
    this.changing = true;
    try {
      if (this.stepId === "welcome" && !(await this.leaveWelcome())) return;
      if (this.stepId === "shortcuts") await this.leaveShortcuts();
      if (this.stepId === "access") this.stopTest();
      this.step += 1;
      await this.enter();
    } finally {
      this.changing = false;
    }
  }

  back(): void {
    if (this.step === 0 || this.changing) return;
    if (this.stepId === "access") this.stopTest();
    this.step -= 1;
    void this.enter();
  }

  goTo(id: string): void {
    const i = STEPS.findIndex((s) => s.id === id);
    if (i < 0) return;
    this.step = i;
    void this.enter();
  }

  private async enter(): Promise<void> {
    if (this.stepId === "access") await this.loadAccess();
    if (this.stepId === "engine") await this.loadEngine();
    if (this.stepId === "try") {
      system.setHotkeysPaused(false).catch((e) => console.warn("[Onboarding] set_hotkeys_paused failed:", e));
      await this.loadEngine();
    }
  }

  private async leaveWelcome(): Promise<boolean> {
    try {
      await withTimeout(restoreDialog.answered(), RESTORE_WAIT_MS, "sync restore");
      return await withTimeout(this.welcomeFinish(), ACCOUNT_CONTINUE_MS, "account continue");
    } catch (e) {
      console.warn("[Onboarding] account continue failed:", e);
      this.welcomeError = errorText(e);
      return false;
    }
  }

  private async welcomeFinish(): Promise<boolean> {
    let os: { name: string | null; version: string | null } = { name: null, version: null };
    try {
      const info = await system.getOsReleaseInfo();
      os = { name: trimOrNull(info?.name), version: trimOrNull(info?.version) };
    } catch {
      // Both stay null.
    }
    const beta = this.beta === true;
    try {
      await this.write((r) => {
        if (beta) r.privacy = { ...(r.privacy ?? {}), telemetry_enabled: true };
        r.onboarding_os_name = os.name;
        r.onboarding_os_version = os.version;
      });
    } catch (e) {
      console.warn("Onboarding: OS snapshot save failed:", e);
    }
    return true;
  }

  private async leaveShortcuts(): Promise<void> {
    try {
      const hold = this.hold;
      const toggle = this.toggle;
      const langs = [...this.languages];
      await withTimeout(
        this.write((r) => applyShortcuts(r, hold, toggle, langs)),
        SHORTCUTS_SAVE_MS,
        "shortcuts save",
      );
    } catch (e) {
      console.warn("[Onboarding] shortcuts save failed; continuing:", e);
    }
  }

  async enterOrvel(): Promise<void> {
    if (this.finishing) return;
    this.finishing = "enter";
    this.finishError = "";
    try {
      await this.write((r) => (r.onboarding_complete = true));
    } catch (e) {
      console.warn("Onboarding save failed:", e);
      this.finishError = errorText(e);
      this.finishing = null;
      return;
    }
    this.done();
  }

  async skip(): Promise<void> {
    // Skipping ends the setup as Continue does: only once the agreements are ticked.
    if (this.finishing || !this.agreed) return;
    this.finishing = "skip";
    this.finishError = "";
    try {
      // The agreement's save, still on its way, would write back a record
      // without the skip.
      await settingsApi.settingsChangesSaved();
      await accountApi.skipOnboardingWithDefaults();
    } catch (e) {
      console.warn("Skip onboarding failed:", e);
      this.finishError = errorText(e);
      this.finishing = null;
      return;
    }
    this.done();
  }

  private done(): void {
    this.stopTest();
    this.oncomplete();
  }

  // ---- Welcome ----

  /**
   * The tick is the user's consent: until it is stored, the program sends
   * nothing to the maker's services (usage events, logs, update checks).
   */
  async recordAgreement(): Promise<void> {
    const agreed = this.agreed;
    try {
      await this.write((r) => (r.agreements_accepted = agreed));
    } catch (e) {
      console.warn("[Onboarding] agreement save failed:", e);
    }
  }

  async loadAccount(): Promise<void> {
    try {
      const a = await accountApi.getAccount();
      this.email = a && typeof a.email === "string" ? a.email : "";
    } catch {
      this.email = "";
    }
  }

  private onSignedIn(): void {
    this.welcomeError = "";
    void this.loadAccount().then(() => {
      if (this.stepId !== "welcome" || !this.agreed || this.stopped) return;
      this.autoContinue = setTimeout(() => void this.next(), AUTO_CONTINUE_MS);
    });
  }

  async signOut(): Promise<void> {
    this.busy = true;
    try {
      // The reply (a masked record) is only shown; the next write reads afresh.
      const r = await accountApi.signOut();
      if (r && typeof r === "object") settingsState.record = r;
      this.email = "";
      await this.restoreTypedKeys();
    } catch (e) {
      this.welcomeError = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  private async restoreTypedKeys(): Promise<void> {
    if (this.typedKeys.size === 0) return;
    const record = await this.read();
    for (const [provider, key] of this.typedKeys) {
      const kept = (record?.provider_keys as Record<string, unknown> | undefined)?.[provider];
      if (typeof kept === "string" && kept.trim()) continue;
      try {
        settingsState.record = await models.setProviderKey(provider, key);
      } catch (e) {
        console.warn("[Onboarding] key restore after sign-out failed:", e);
      }
    }
    await this.checkEngine();
  }

  async switchAccount(): Promise<void> {
    await this.signOut();
    if (!this.email) await this.signIn.begin();
  }

  // ---- Access ----

  async loadAccess(): Promise<void> {
    void this.refreshDevices();
    this.capsLoading = true;
    try {
      this.caps = await system.getRuntimeCapabilities();
      this.capsError = "";
    } catch (e) {
      console.warn("[Onboarding] get_runtime_capabilities failed:", e);
      this.capsError = errorText(e);
    } finally {
      this.capsLoading = false;
    }
    if (this.platform === "linux") {
      system.getDesktopEnvironment().then(
        (d) => (this.family = desktopFamily(d)),
        () => (this.family = "other"),
      );
      system.getPanelAppletStatus().then(
        (s) => (this.appletConnected = Boolean(s?.connected)),
        () => (this.appletConnected = false),
      );
    }
  }

  async refreshDevices(): Promise<void> {
    try {
      const d = await audio.getAudioDevices();
      this.devices = Array.isArray(d) ? d : [];
    } catch (e) {
      console.warn("[Onboarding] get_audio_devices failed:", e);
      this.devices = [];
    }
  }

  async chooseDevice(id: string): Promise<void> {
    this.device = id;
    try {
      await this.write((r) => (r.audio_device = id || null));
    } catch (e) {
      console.warn("[Onboarding] audio device save failed:", e);
    }
  }

  async repair(permission: string): Promise<void> {
    try {
      await system.repairSystemPermission(permission);
    } catch (e) {
      console.warn("[Onboarding] repair failed:", e);
    }
    await this.loadAccess();
  }

  async toggleTest(): Promise<void> {
    if (this.testing) {
      await this.finishTest();
      return;
    }
    this.testResult = "";
    try {
      await audio.testMicrophoneStart();
    } catch (e) {
      this.testResult = errorText(e);
      return;
    }
    this.testing = true;
    let peak = 0;
    this.levelTimer = setInterval(() => {
      audio.testMicrophoneLevel().then(
        (l) => {
          this.level = typeof l === "number" ? l : 0;
          peak = Math.max(peak, this.level);
        },
        () => {},
      );
    }, 100);
    this.peak = () => peak;
  }

  private peak: () => number = () => 0;

  private async finishTest(): Promise<void> {
    if (this.levelTimer) clearInterval(this.levelTimer);
    this.levelTimer = null;
    this.testing = false;
    try {
      const r = await audio.testMicrophoneStop();
      const heard = Math.max(this.peak(), typeof r?.level === "number" ? r.level : 0);
      this.testResult = heard > 0.001 ? "onb.recorded" : "onb.nothing_recorded";
    } catch (e) {
      this.testResult = errorText(e);
    }
    this.level = 0;
  }

  private stopTest(): void {
    if (this.testing) void this.finishTest();
  }

  // ---- Shortcuts ----

  async saveShortcuts(hold: string | null, toggle: string | null): Promise<void> {
    this.hold = hold ?? "";
    this.toggle = toggle ?? "";
    try {
      const saved = await this.write((r) => {
        r.hotkey = hold || null;
        r.toggle_dictation_hotkey = toggle || null;
      });
      this.hold = saved.hotkey ?? "";
      this.toggle = saved.toggle_dictation_hotkey ?? "";
    } catch (e) {
      console.warn("[Onboarding] shortcuts save failed:", e);
    }
  }

  resetShortcuts(): Promise<void> {
    return this.saveShortcuts(defaultShortcuts(this.platform).hotkey ?? "", null);
  }

  // ---- Engine ----

  async loadEngine(): Promise<void> {
    try {
      const catalog = await models.getModelCatalog();
      this.providers = catalog
        .filter((p) => p.id !== "local" && p.id !== "orvel_cloud")
        .map((p) => ({ id: p.id, name: p.name, speech: p.capabilities.includes("STT"), keyUrl: p.get_api_key_url }));
      this.catalogFailed = false;
    } catch {
      this.catalogFailed = true;
      this.providers = FALLBACK_PROVIDERS.map((p) => ({ ...p, keyUrl: "" }));
    }
    await this.checkEngine();
  }

  /** Runs the check; a check asked for while one runs runs again after it. */
  checkEngine(): Promise<void> {
    if (this.engineCheck) {
      this.engineAgain = true;
      return this.engineCheck;
    }
    this.engineCheck = (async () => {
      do {
        this.engineAgain = false;
        await this.checkEngineOnce();
      } while (this.engineAgain && !this.stopped);
      this.engineCheck = null;
    })();
    return this.engineCheck;
  }

  private async checkEngineOnce(): Promise<void> {
    const record = await this.read();
    try {
      this.modelStatus = await models.getModelStatus();
    } catch {
      this.modelStatus = {};
    }
    try {
      this.runtimes = await models.getRuntimeStatus();
    } catch {
      this.runtimes = [];
    }
    const installed = Object.entries(this.modelStatus)
      .filter(([, s]) => s?.installed)
      .map(([id]) => id);
    const speech = this.providers.filter((p) => p.speech).map((p) => p.id);
    this.engine = readyEngine(record, {
      speechProviders: speech,
      keys: record?.provider_keys as Record<string, unknown> | undefined,
      installedModels: installed,
    }).engine;
  }

  get engineLabel(): string {
    const e = this.engine;
    if (!e) return "";
    if (e.provider === "local") return RUNTIMES.flatMap((r) => r.models).find((m) => m.id === e.model)?.name ?? e.model ?? "Local";
    return this.providers.find((p) => p.id === e.provider)?.name ?? e.provider;
  }

  /** Whether the key stored for the provider is one typed in this wizard (not a synced one). */
  typedKeyFor(provider: string): boolean {
    return this.typedProviders.includes(provider);
  }

  hasStoredKey(provider: string): boolean {
    const v = (settingsState.record?.provider_keys as Record<string, unknown> | undefined)?.[provider];
    return typeof v === "string" && v.trim() !== "";
  }

  private async setEngine(provider: string, model?: string): Promise<void> {
    await this.write((r) => applyEngine(r, provider, model));
  }

  async downloadModel(modelId: string): Promise<void> {
    const set = (phase: ModelPhase) => (this.modelPhase = { ...this.modelPhase, [modelId]: phase });
    this.modelError = { ...this.modelError, [modelId]: "" };
    try {
      const runtime = runtimeOfModel(modelId);
      const rt = this.runtimes.find((r) => r.sidecar_id === runtime?.id);
      if (runtime && !rt?.installed) {
        set("setup");
        await models.installRuntime(runtime.id);
      }
      set("download");
      await models.downloadModel(modelId);
      // Only a model that is there becomes the engine: a failed download
      // leaves the modes on the engine that worked.
      await this.setEngine("local", modelId);
      set("start");
      await models.startLocalModel(modelId);
      set("");
    } catch (e) {
      set("");
      console.warn("[Onboarding] model download failed:", e);
      this.modelError = { ...this.modelError, [modelId]: errorText(e) };
    }
    await this.checkEngine();
  }

  async cancelDownload(modelId: string): Promise<void> {
    const phase = this.modelPhase[modelId];
    const runtime = runtimeOfModel(modelId);
    try {
      if (phase === "setup" && runtime) await models.cancelDownload("runtime", runtime.id);
      else await models.cancelDownload("model", modelId);
    } catch (e) {
      this.modelError = { ...this.modelError, [modelId]: errorText(e) };
    }
  }

  async validateKey(): Promise<void> {
    const provider = this.cloudProvider;
    const key = this.keyInput.trim();
    if (!key || this.keyState === "checking") return;
    this.keyState = "checking";
    this.keyErrorFor = null;
    const name = this.providers.find((p) => p.id === provider)?.name ?? provider;
    let reply: { value: unknown } | { error: string };
    try {
      reply = { value: await models.testProviderKey(provider, key) };
    } catch (e) {
      console.warn("[Onboarding] key check failed:", e);
      reply = { error: errorText(e) };
    }
    const outcome = keyCheckOutcome(name, reply);
    if (outcome.kind !== "ok") {
      this.keyState = outcome.kind === "refused" ? "invalid" : "error";
      this.keyErrorFor = (locale) => keyCheckOutcome(name, reply, locale).text;
      return;
    }
    // Known as typed before the save announces the stored key, so the note
    // never says for a moment that it came from the account.
    const wasTyped = this.typedProviders.includes(provider);
    if (!wasTyped) this.typedProviders = [...this.typedProviders, provider];
    try {
      // The key goes through its own command, so no copy of the record carries it back.
      const saved = await models.setProviderKey(provider, key);
      keyChecks.record(provider, storedKeyOf(saved, provider), outcome);
      this.typedKeys.set(provider, key);
      await this.setEngine(provider);
      this.keyInput = "";
      this.keyState = "saved";
    } catch (e) {
      console.warn("[Onboarding] key save failed:", e);
      if (!wasTyped) this.typedProviders = this.typedProviders.filter((p) => p !== provider);
      this.keyState = "error";
      this.keyErrorFor = (locale) => t(locale, "onb.key_not_saved");
    }
    await this.checkEngine();
  }

  // ---- Try it ----

  /** The failed take transcribed again (its recording is kept). */
  async retryTake(): Promise<void> {
    this.tryCanRetry = false;
    try {
      await retranscribeLast();
    } catch (e) {
      console.warn("[Onboarding] retranscribe failed:", e);
      this.tryText = errorText(e);
    }
  }

  /** A refused or missing key is fixed on the Engine step. */
  fixTake(): void {
    this.tryFixCode = "";
    this.goTo("engine");
  }

  async pressTry(): Promise<void> {
    if (this.pressed) return;
    this.pressed = true;
    this.result = "";
    this.tryPhase = "starting";
    this.tryTextFor = (locale) => t(locale, "onb.try_starting");
    try {
      await uiToggleDictation();
    } catch (e) {
      this.pressed = false;
      this.tryPhase = "error";
      this.tryText = errorText(e);
    }
  }

  async releaseTry(): Promise<void> {
    if (!this.pressed) return;
    this.pressed = false;
    const until = Date.now() + RELEASE_WAIT_MS;
    while (!releaseReady(this.tryPhase) && Date.now() < until && !this.stopped) {
      await new Promise((r) => setTimeout(r, RELEASE_POLL_MS));
    }
    if (this.tryPhase === "error" || this.tryPhase === "short" || this.tryPhase === "processing" || this.tryPhase === "done") return;
    try {
      await uiToggleDictation();
    } catch (e) {
      this.tryPhase = "error";
      this.tryText = errorText(e);
    }
  }

  async useDefaultHold(): Promise<void> {
    const hold = defaultShortcuts(this.platform).hotkey ?? "";
    try {
      await this.write((r) => (r.hotkey = hold));
      this.hold = hold;
    } catch (e) {
      console.warn("[Onboarding] restore hold hotkey failed:", e);
    }
  }
}
