// The overlay page at run time: the start-up sequence, the state records it
// takes, its tier and window requests, its timers and the user's actions.
// The page owns no dictation logic: every action is a command, every change
// of state arrives as an event. One instance lives while the document does.
import type { ShapeBox } from "./shape";
import { emit, invoke, isInShell, listen, listenOwnWindow, Subscriptions } from "../lib/bridge";
import { resolveLocale, t, tf, type Locale } from "../lib/i18n";
import {
  autoReturnDelay,
  clampPillScale,
  egressFullyLocal,
  isModeSwitchNote,
  menuRect,
  modeAccent,
  modeDisplayName,
  nextSensitive,
  nextTier,
  normalizeWaveformStyle,
  NO_CONTEXT,
  num,
  overlayZoom,
  pageControlsVisibility,
  pillPresent,
  rememberContext,
  localModeName,
  reviewFromProgress,
  reviewFromReady,
  rewriteStatus,
  statusText,
  spokenDescription,
  text,
  TIMING,
  validateState,
  visibilityAction,
  type Box,
  type Kind,
  type ModeRecord,
  type OverlayState,
  type RememberedContext,
  type Review,
  type Tier,
  type VisualMetrics,
  type WaveformStyle,
} from "./logic";

type Timer = ReturnType<typeof setTimeout>;

interface HealthRecord {
  mode_id: string;
  voice_code?: string | null;
  [key: string]: unknown;
}

/** What the document gives the controller; tests pass stand-ins. */
export interface OverlayDocument {
  /** The pill element's size, or null when it is not in the document. */
  pillSize(): { width: number; height: number } | null;
  /** Marks the document, body and #app with a class, or removes it. */
  mark(className: string, on: boolean): void;
  removeBoot(): void;
  devicePixelRatio(): number;
  /** Starts the keep-awake worker; returns its stop function. */
  keepAwake(): () => void;
  /** Calls back when the resolution media query for the current ratio changes. */
  watchResolution(onChange: () => void): () => void;
  nextFrame(): Promise<void>;
}

export const noDocument: OverlayDocument = {
  pillSize: () => null,
  mark: () => {},
  removeBoot: () => {},
  devicePixelRatio: () => 1,
  keepAwake: () => () => {},
  watchResolution: () => () => {},
  nextFrame: () => Promise.resolve(),
};

export class OverlayController {
  state = $state<OverlayState>({ kind: "Hidden" });
  tier = $state<Tier>("Dormant");
  pinned = $state(false);
  review = $state<Review | null>(null);

  locale = $state<Locale>("en");
  waveformStyle = $state<WaveformStyle>("Ramp");
  position = $state("BottomCenter");
  pillScale = $state(1);
  activeModeId = $state("default");
  modes = $state<ModeRecord[]>([]);
  idleBehavior = $state("Visible");
  sttMode = $state("Hybrid");
  textProcessingActive = $state(false);
  health = $state<Record<string, HealthRecord>>({});
  platform = $state("windows");

  context = $state<RememberedContext>(NO_CONTEXT);
  sensitive = $state(false);
  note = $state<string | null>(null);
  announcement = $state("");
  copyFeedback = $state<string | null>(null);
  pasteBusy = $state(false);
  pasteFailed = $state(false);
  reviewBusy = $state(false);
  reviewCopied = $state(false);
  reviewFailed = $state(false);
  modeMenuOpen = $state(false);
  contextMenu = $state<{ x: number; y: number } | null>(null);
  greeting = $state(false);
  dotPulse = $state(false);
  zoom = $state(1);
  recordingStartedAt = $state<number | null>(null);
  now = $state(Date.now());
  retrying = $state(false);

  private readonly subscriptions = new Subscriptions();
  private stopped = false;
  private stateArrived = false;
  private bootRemoved = false;
  private lastRequested: Tier | null = null;
  private generation = 0;
  private lastAttempt = 0;
  private retryFlashUntil = 0;
  private deferredSuccess: Timer | null = null;
  private autoReturn: Timer | null = null;
  private noteTimer: Timer | null = null;
  private noteReturn: Timer | null = null;
  private copyTimer: Timer | null = null;
  private pasteTimer: Timer | null = null;
  private reviewTimer: Timer | null = null;
  private greetingTimer: Timer | null = null;
  private pulseTimer: Timer | null = null;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private clockTimer: ReturnType<typeof setInterval> | null = null;
  private stopKeepAwake: (() => void) | null = null;
  private stopResolution: (() => void) | null = null;
  private lastShownKind: Kind = "Hidden";

  constructor(
    private readonly doc: OverlayDocument = noDocument,
    private readonly clock: () => number = Date.now,
  ) {}

  // ---- derived values --------------------------------------------------------

  get activeMode(): ModeRecord | undefined {
    return this.modes.find((m) => m.id === this.activeModeId);
  }
  get modeName(): string {
    return modeDisplayName(this.activeMode ?? { id: this.activeModeId }, this.locale);
  }
  /** The mode a record names, else the active one, in the page's language. */
  shownModeName(s: OverlayState): string {
    const named = text(s.mode_name);
    return named ? localModeName(named, this.locale) : this.modeName;
  }

  get accent(): string {
    return modeAccent(this.activeMode ?? { id: this.activeModeId });
  }
  get egressLocal(): boolean {
    return egressFullyLocal(this.sensitive, this.sttMode);
  }
  get textProcessing(): boolean {
    return this.textProcessingActive || this.activeMode?.improve_enabled === true;
  }
  get menuOpen(): boolean {
    return this.modeMenuOpen || this.contextMenu !== null;
  }
  dormantBaseline(): OverlayState {
    return {
      kind: "Dormant",
      mode_name: this.modeName,
      accent_color: this.accent,
      sensitive_app: false,
      last_transcription_preview: null,
      can_retranscribe: false,
    };
  }

  // ---- start and stop --------------------------------------------------------

  async start(): Promise<void> {
    if (!isInShell()) return;
    this.call("overlay_frontend_ready");
    const platformDone = this.loadPlatform();
    void this.loadSettings();
    this.subscribe();
    this.heartbeat = setInterval(() => this.beat(), TIMING.heartbeat);
    await platformDone;
    if (this.stopped) return;
    if (!this.stateArrived) {
      try {
        const initial = validateState(await invoke("get_overlay_initial_state"));
        if (initial && !this.stateArrived) this.take(initial);
      } catch {
        // The idle pill below stands in.
      }
    }
    if (this.stopped) return;
    if (this.state.kind === "Hidden" && !this.stateArrived) {
      this.take(this.dormantBaseline());
      void this.requestTier("Dormant", false);
    }
    this.call("overlay_frontend_ready");
  }

  stop(): void {
    this.stopped = true;
    this.subscriptions.close();
    for (const t of [
      this.deferredSuccess,
      this.autoReturn,
      this.noteTimer,
      this.noteReturn,
      this.copyTimer,
      this.pasteTimer,
      this.reviewTimer,
      this.greetingTimer,
      this.pulseTimer,
    ])
      if (t) clearTimeout(t);
    if (this.heartbeat) clearInterval(this.heartbeat);
    if (this.clockTimer) clearInterval(this.clockTimer);
    this.stopKeepAwake?.();
    this.stopResolution?.();
    this.call("set_overlay_menu_open", { open: false, rect: null });
  }

  private subscribe(): void {
    const onState = (e: { payload: unknown }) => this.handleState(e.payload);
    void this.subscriptions.add(listenOwnWindow("overlay-state", onState));
    void this.subscriptions.add(listen("overlay-state-broadcast", onState));
    void this.subscriptions.add(listen("settings_updated", (e) => this.applySettings(e.payload)));
    void this.subscriptions.add(listen("auto-activate-switched", (e) => this.autoActivated(e.payload)));
    void this.subscriptions.add(
      listen("overlay-a11y-announce", (e) => {
        if (typeof e.payload === "string" && e.payload) this.announcement = e.payload;
      }),
    );
    void this.subscriptions.add(listenOwnWindow("overlay-recover", () => this.recover()));
    for (const name of ["command-notch-progress", "command-review-ready", "command-notch-dismissed"]) {
      const handler = (e: { payload: unknown }) => this.reviewEvent(name, e.payload);
      void this.subscriptions.add(listenOwnWindow(name, handler));
      void this.subscriptions.add(listen(name, handler));
    }
  }

  private async loadPlatform(): Promise<void> {
    try {
      const p = await invoke<string>("get_platform");
      this.platform = typeof p === "string" ? p : "windows";
    } catch {
      this.platform = "windows";
    }
    this.call("overlay_trace_js", { event: "platform", detail: this.platform });
    if (this.platform !== "linux") return;
    this.doc.mark("orvel-linux", true);
    await this.reportMetrics();
    this.stopResolution = this.doc.watchResolution(() => void this.reportMetrics());
  }

  private async reportMetrics(): Promise<void> {
    try {
      const m = await invoke<VisualMetrics>("report_overlay_visual_metrics", {
        devicePixelRatio: this.doc.devicePixelRatio(),
      });
      const metrics = m && typeof m === "object" ? m : {};
      this.zoom = overlayZoom(metrics, this.doc.devicePixelRatio());
      if (metrics.pageZoomApplied) {
        const until = this.clock() + 200;
        while (this.doc.devicePixelRatio() > 1.01 && this.clock() < until && !this.stopped) await this.doc.nextFrame();
      }
    } catch {
      this.zoom = 1;
    }
  }

  async loadSettings(): Promise<void> {
    try {
      this.applySettings(await invoke("get_settings"));
    } catch {
      // Keeps the defaults.
    }
  }

  applySettings(record: unknown): void {
    if (!record || typeof record !== "object") return;
    const r = record as Record<string, unknown>;
    this.locale = resolveLocale(r.ui_locale, globalThis.navigator?.language);
    this.waveformStyle = normalizeWaveformStyle(r.waveform_style);
    this.position = text(r.overlay_position, "BottomCenter") || "BottomCenter";
    this.pillScale = clampPillScale(r.pill_scale);
    this.activeModeId = text(r.active_mode_id, "default") || "default";
    this.modes = Array.isArray(r.modes) ? (r.modes.filter((m) => m && typeof m === "object" && typeof m.id === "string") as ModeRecord[]) : [];
    this.idleBehavior = text(r.overlay_idle_behavior, "Visible") || "Visible";
    const stt = r.stt_config as Record<string, unknown> | undefined;
    this.sttMode = text(stt?.mode, "Hybrid") || "Hybrid";
    void this.loadStack();
  }

  private async loadStack(): Promise<void> {
    try {
      const stack = await invoke<Record<string, unknown>>("get_effective_stack", { modeId: this.activeModeId });
      this.textProcessingActive = !!stack && stack.text_processing_active === true;
    } catch (e) {
      console.warn("Failed to fetch effective stack in overlay:", e);
      this.textProcessingActive = false;
    }
    try {
      const list = await invoke<HealthRecord[]>("get_modes_stack_health");
      const map: Record<string, HealthRecord> = {};
      if (Array.isArray(list)) for (const h of list) if (h && typeof h.mode_id === "string") map[h.mode_id] = h;
      this.health = map;
    } catch (e) {
      console.warn("Failed to load mode stack health:", e);
      this.health = {};
    }
  }

  // ---- state records ---------------------------------------------------------

  handleState(record: unknown): void {
    const s = validateState(record);
    if (!s) return;
    this.stateArrived = true;
    // Any newer record makes a pending return to idle a no-op.
    this.generation++;
    const kind = s.kind;
    if (kind === "Listening" || kind === "Starting" || kind === "Recording" || kind === "Processing") this.clearNote();
    if (kind === "Processing") {
      this.cancelDeferredSuccess();
      const attempt = num(s.attempt, 1);
      if (attempt > 1 && attempt > this.lastAttempt) this.retryFlashUntil = this.clock() + TIMING.retryFlash;
      this.lastAttempt = attempt;
      this.clearAutoReturn();
      this.take(s);
      return;
    }
    if (kind === "Success") {
      const wait = this.retryFlashUntil - this.clock();
      if (wait > 0 && this.state.kind === "Processing" && num(this.state.attempt, 1) > 1) {
        this.cancelDeferredSuccess();
        this.deferredSuccess = setTimeout(() => {
          this.deferredSuccess = null;
          this.takeSuccess(s);
        }, wait);
        return;
      }
      this.takeSuccess(s);
      return;
    }
    this.cancelDeferredSuccess();
    this.retryFlashUntil = 0;
    this.lastAttempt = 0;
    if (kind === "Status") {
      const message = rewriteStatus(text(s.message));
      const idle = this.state.kind === "Dormant" || this.tier === "Dormant";
      if (isModeSwitchNote(message) && idle) {
        this.showNote(statusText(message, this.locale));
        return;
      }
      this.take({ ...s, message });
      this.setAutoReturn(autoReturnDelay("Status"));
      return;
    }
    this.take(s);
    this.setAutoReturn(autoReturnDelay(kind));
  }

  private takeSuccess(s: OverlayState): void {
    this.retryFlashUntil = 0;
    this.lastAttempt = 0;
    this.take(s);
    this.setAutoReturn(TIMING.successReturn);
  }

  /** Makes the record the state: live region, context, sensitivity and tier. */
  private take(s: OverlayState): void {
    const previous = this.state.kind;
    this.context = rememberContext(this.context, s);
    this.sensitive = nextSensitive(this.sensitive, s);
    this.state = s;
    const spoken = spokenDescription(s, this.shownModeName(s), this.locale);
    if (spoken) this.announcement = spoken;
    if (s.kind !== "Dormant") this.pinned = false;
    if (!["Dormant", "NeedsFix", "Recording", "Processing"].includes(s.kind)) this.closeMenus();
    const change = nextTier(s.kind, this.tier, this.review !== null);
    void this.requestTier(change.tier, change.force);
    this.afterKindChange(previous, s.kind);
  }

  private afterKindChange(previous: Kind, kind: Kind): void {
    if (kind === "Recording" && previous !== "Recording") {
      this.recordingStartedAt = this.clock();
      this.now = this.clock();
      if (!this.clockTimer) this.clockTimer = setInterval(() => (this.now = this.clock()), 1000);
    } else if (kind !== "Recording" && this.clockTimer) {
      clearInterval(this.clockTimer);
      this.clockTimer = null;
      this.recordingStartedAt = null;
    }
    if (kind !== previous) this.call("overlay_trace_js", { event: "js_kind", detail: kind });
    if (previous === "Success" && kind === "Dormant") this.pulse();
    if (kind !== "Hidden" && !this.bootRemoved) {
      this.bootRemoved = true;
      this.doc.removeBoot();
      this.greeting = true;
      this.greetingTimer = setTimeout(() => (this.greeting = false), TIMING.greeting);
    }
    const awake = kind !== "Dormant" && kind !== "Hidden";
    if (awake && !this.stopKeepAwake) this.stopKeepAwake = this.doc.keepAwake();
    else if (!awake && this.stopKeepAwake) {
      this.stopKeepAwake();
      this.stopKeepAwake = null;
    }
    this.lastShownKind = kind;
  }

  private pulse(): void {
    this.dotPulse = true;
    if (this.pulseTimer) clearTimeout(this.pulseTimer);
    this.pulseTimer = setTimeout(() => (this.dotPulse = false), TIMING.dotPulse);
  }

  private setAutoReturn(delay: number | null): void {
    this.clearAutoReturn();
    if (delay === null) return;
    const generation = ++this.generation;
    this.autoReturn = setTimeout(() => {
      this.autoReturn = null;
      if (generation === this.generation) void this.returnToIdle();
    }, delay);
  }

  private clearAutoReturn(): void {
    if (this.autoReturn) clearTimeout(this.autoReturn);
    this.autoReturn = null;
  }

  private cancelDeferredSuccess(): void {
    if (this.deferredSuccess) clearTimeout(this.deferredSuccess);
    this.deferredSuccess = null;
  }

  /** Back to the idle pill, unless a command review is open. */
  async returnToIdle(): Promise<void> {
    if (this.review) return;
    const generation = ++this.generation;
    await this.requestTier("Dormant", true);
    if (generation !== this.generation || this.review || this.stopped) return;
    this.take(this.dormantBaseline());
    this.applyVisibility();
  }

  /** Sets the tier and asks the window for it when it differs from the last size granted. */
  async requestTier(tier: Tier, force: boolean): Promise<void> {
    this.tier = tier;
    if (!force && this.lastRequested === tier) return;
    try {
      await invoke("resize_overlay_to", { size: tier });
      this.lastRequested = tier;
    } catch {
      // The window keeps its size; the next change asks again.
    }
  }

  applyVisibility(): void {
    const action = visibilityAction(this.idleBehavior, this.review !== null, this.state.kind, this.tier);
    if (action === "show") this.call("show_overlay_window");
    else if (action === "hide") this.call("hide_overlay_window");
  }

  private showNote(message: string): void {
    this.clearNote();
    this.note = message;
    this.announcement = message;
    this.noteTimer = setTimeout(() => (this.note = null), TIMING.modeNote);
    if (pageControlsVisibility(this.idleBehavior)) {
      this.noteReturn = setTimeout(() => void this.returnToIdle(), TIMING.modeNoteHiddenReturn);
    }
  }

  private clearNote(): void {
    if (this.noteTimer) clearTimeout(this.noteTimer);
    if (this.noteReturn) clearTimeout(this.noteReturn);
    this.noteTimer = this.noteReturn = null;
    this.note = null;
  }

  private autoActivated(payload: unknown): void {
    if (!payload || typeof payload !== "object") return;
    const p = payload as { mode_name?: unknown; is_restore?: unknown };
    if (this.state.kind !== "Dormant" && this.state.kind !== "Hidden") return;
    const name = text(p.mode_name);
    this.showNote(tf(this.locale, p.is_restore === true ? "overlay.restored_to" : "overlay.switch_to", { mode: localModeName(name, this.locale) }));
  }

  private async recover(): Promise<void> {
    if (this.state.kind !== "Hidden") return;
    try {
      const s = validateState(await invoke("get_overlay_initial_state"));
      if (s) this.take(s);
    } catch {
      // The next event brings the state.
    }
  }

  private beat(): void {
    const present = pillPresent(this.state.kind, this.review !== null, this.doc.pillSize());
    this.call("overlay_heartbeat", { pillPresent: present });
  }

  /** The drawn parts of the canvas, for the window's shape where nothing blends it. */
  reportShape(boxes: ShapeBox[]): void {
    if (this.platform === "linux") this.call("set_overlay_shape", { boxes });
  }

  /** A window command whose failure changes nothing. */
  private call(cmd: string, args: Record<string, unknown> = {}): void {
    invoke(cmd, args).catch(() => {});
  }

  // ---- command review --------------------------------------------------------

  private reviewEvent(name: string, payload: unknown): void {
    if (name === "command-notch-dismissed") {
      this.review = null;
      void this.returnToIdle();
      return;
    }
    const p = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
    if (name === "command-notch-progress") {
      this.review = reviewFromProgress(this.review, p, this.locale);
    } else {
      const ready = reviewFromReady(this.review, p, this.locale);
      if (!ready) return;
      this.review = ready;
      this.reviewCopied = false;
      this.state = this.dormantBaseline();
    }
    this.clearAutoReturn();
    this.cancelDeferredSuccess();
    void this.requestTier("Full", true);
    this.call("set_overlay_cursor_ignore", { ignore: false });
    if (pageControlsVisibility(this.idleBehavior)) this.call("show_overlay_window");
  }

  async reviewInsert(): Promise<void> {
    if (this.reviewBusy || !this.review || this.review.is_streaming) return;
    this.reviewBusy = true;
    try {
      await invoke("retry_pending_injection");
      this.review = null;
      if (this.state.kind !== "Success") await this.returnToIdle();
    } catch (e) {
      console.warn("Insert failed:", e);
      this.flashReviewFailed();
      void this.requestTier("Full", true);
      this.call("set_overlay_cursor_ignore", { ignore: false });
    } finally {
      this.reviewBusy = false;
    }
  }

  private flashReviewFailed(): void {
    this.reviewFailed = true;
    if (this.pasteTimer) clearTimeout(this.pasteTimer);
    this.pasteTimer = setTimeout(() => (this.reviewFailed = false), TIMING.pasteFailedHint);
  }

  async reviewCopy(): Promise<void> {
    const r = this.review;
    if (!r || (r.is_streaming && !r.result_text)) return;
    try {
      await invoke("copy_to_clipboard", { text: r.result_text });
      this.reviewCopied = true;
      if (this.reviewTimer) clearTimeout(this.reviewTimer);
      this.reviewTimer = setTimeout(() => (this.reviewCopied = false), TIMING.reviewCopied);
    } catch (e) {
      console.warn("Copy failed:", e);
    }
  }

  async reviewSkip(): Promise<void> {
    this.review = null;
    try {
      await invoke("dismiss_command_review");
    } catch (e) {
      console.warn("Dismiss failed:", e);
    }
    await this.returnToIdle();
  }

  // ---- actions ---------------------------------------------------------------

  /** The idle pill's offer: the kept recording transcribed again (never a new recording). */
  async transcribeAgain(): Promise<void> {
    try {
      await invoke("retranscribe_last");
    } catch (e) {
      console.warn("transcribeAgain failed:", e);
    }
  }

  async retryAfterError(): Promise<void> {
    try {
      if (this.state.kind === "Error" && this.state.can_retranscribe === true) {
        await invoke("retranscribe_last");
      } else {
        await this.returnToIdle();
        await invoke("ui_toggle_dictation");
      }
    } catch (e) {
      console.warn("retryAfterError failed:", e);
    }
  }

  async paste(): Promise<void> {
    if (this.pasteBusy) return;
    this.pasteBusy = true;
    try {
      await invoke("retry_pending_injection");
      this.pasteFailed = false;
    } catch (e) {
      console.warn("Paste failed:", e);
      this.pasteFailed = true;
      if (this.pasteTimer) clearTimeout(this.pasteTimer);
      this.pasteTimer = setTimeout(() => (this.pasteFailed = false), TIMING.pasteFailedHint);
    } finally {
      this.pasteBusy = false;
    }
  }

  async copyLast(): Promise<void> {
    let feedback: string;
    try {
      const copied = await invoke<boolean>("copy_last_transcription");
      feedback = t(this.locale, copied === true ? "overlay.copied" : "overlay.no_transcription");
    } catch {
      feedback = t(this.locale, "overlay.copy_failed");
    }
    this.copyFeedback = feedback;
    if (this.copyTimer) clearTimeout(this.copyTimer);
    this.copyTimer = setTimeout(() => (this.copyFeedback = null), TIMING.copyFeedback);
    this.closeMenus();
  }

  async chooseMode(modeId: string): Promise<void> {
    const code = this.health[modeId]?.voice_code;
    try {
      if (typeof code === "string" && code) await invoke("open_health_fix_in_main", { code, modeId });
      else await invoke("set_active_mode", { modeId });
    } catch (e) {
      console.warn("Mode switch failed:", e);
    }
    this.closeMenus();
  }

  async fix(): Promise<void> {
    const code = text(this.state.code);
    const modeId = text(this.state.mode_id) || this.activeModeId;
    try {
      await invoke("open_health_fix_in_main", { code, modeId });
    } catch (e) {
      console.warn("Fix failed:", e);
    }
  }

  async cancel(): Promise<void> {
    if (this.state.kind === "Processing") this.take({ kind: "Cancelling" });
    try {
      await invoke("cancel_transcription");
    } catch (e) {
      console.warn("Cancel transcription failed:", e);
    }
  }

  async toggleDictation(): Promise<void> {
    try {
      await invoke("ui_toggle_dictation");
    } catch (e) {
      console.warn("Toggle dictation failed:", e);
    }
    this.closeMenus();
  }

  dismiss(): void {
    void this.returnToIdle();
  }

  pin(): void {
    if (this.state.kind !== "Dormant") return;
    this.pinned = true;
    if (pageControlsVisibility(this.idleBehavior)) this.call("show_overlay_window");
    void this.requestTier("Mini", false);
  }

  collapse(): void {
    this.closeMenus();
    this.pinned = false;
    void this.requestTier("Dormant", false).then(() => this.applyVisibility());
  }

  async customizePill(): Promise<void> {
    this.closeMenus();
    try {
      await emit("tray-navigate", "pill");
      await invoke("focus_main_window");
    } catch (e) {
      console.warn("Failed to open page in main window:", e);
    }
  }

  // ---- menus -----------------------------------------------------------------

  /** Opens the mode drop-down; `measure` gives the laid-out menu and root boxes. */
  async openModeMenu(measure: () => { menu: Box; root: Box } | null): Promise<void> {
    this.contextMenu = null;
    this.call("set_overlay_menu_open", { open: true, rect: null });
    this.modeMenuOpen = true;
    this.doc.mark("orvel-ov-menu", true);
    await this.sendMenuRect(measure);
  }

  async openContextMenu(x: number, y: number, measure: () => { menu: Box; root: Box } | null): Promise<void> {
    this.modeMenuOpen = false;
    this.contextMenu = { x, y };
    this.doc.mark("orvel-ov-menu", true);
    await this.sendMenuRect(measure);
  }

  private async sendMenuRect(measure: () => { menu: Box; root: Box } | null): Promise<void> {
    await this.doc.nextFrame();
    const boxes = measure();
    const rect = boxes ? menuRect(boxes.menu, boxes.root) : null;
    this.call("set_overlay_menu_open", { open: true, rect });
  }

  closeMenus(): void {
    if (!this.menuOpen) return;
    this.modeMenuOpen = false;
    this.contextMenu = null;
    this.doc.mark("orvel-ov-menu", false);
    this.call("set_overlay_menu_open", { open: false, rect: null });
  }

  /** Escape and Enter, captured for the whole document; true when handled. */
  onKey(key: string, mods: { shift: boolean; ctrl: boolean; alt: boolean; meta: boolean }): boolean {
    const busy = this.state.kind === "Recording" || this.state.kind === "Processing";
    if (key === "Escape") {
      if (this.menuOpen) {
        this.closeMenus();
        return true;
      }
      if (this.review && !busy) {
        void this.reviewSkip();
        return true;
      }
      if (busy) {
        void this.cancel();
        return true;
      }
      return false;
    }
    if (key === "Enter" && this.review && !busy && !mods.shift && !mods.ctrl && !mods.alt && !mods.meta) {
      void this.reviewInsert();
      return true;
    }
    return false;
  }

  get recordingSeconds(): number {
    return this.recordingStartedAt === null ? 0 : Math.floor((this.now - this.recordingStartedAt) / 1000);
  }
}
