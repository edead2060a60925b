// The "Pill Applet" page at run time: loading the settings, the desktop and
// the applet's presence, the edits saved 400 ms after the last change, and
// the live preview fed by the overlay's states.
import { invoke, listen, Subscriptions } from "../../../lib/bridge";
import { modeAccent, modeDisplayName, type ModeRecord } from "../../../overlay/logic";
import {
  DEFAULT_PREVIEW,
  desktopFamily,
  liveState,
  lookFromSettings,
  percentToScale,
  previewState,
  SAVE_DELAY_MS,
  type ChipLook,
  type DesktopFamily,
  type PreviewState,
  type PreviewStateId,
} from "./logic";

type Record_ = Record<string, unknown>;

export class PillPageController {
  loaded = $state(false);
  loadError = $state<string | null>(null);
  look = $state<ChipLook>({ waveform_style: "Ramp", pill_scale: 1 });
  family = $state<DesktopFamily>("other");
  connected = $state(false);
  chosen = $state<PreviewStateId>(DEFAULT_PREVIEW);
  live = $state(false);
  liveRecord = $state<unknown>(null);
  zoomed = $state(false);
  saving = $state(false);
  saveError = $state<string | null>(null);
  modeName = $state("Plain");
  mode = $state<ModeRecord | undefined>(undefined);
  accent = $state("oklch(62% 0.02 250)");

  private record: Record_ | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly subscriptions = new Subscriptions();

  get preview(): PreviewState {
    return this.live ? liveState(this.liveRecord, this.connected) : previewState(this.chosen);
  }

  async start(): Promise<void> {
    void this.subscriptions.add(
      listen("settings_updated", (e) => {
        if (this.saving || this.saveTimer) return;
        this.take(e.payload);
      }),
    );
    void this.subscriptions.add(listen("panel-applet-presence", (e) => (this.connected = e.payload === true)));
    void this.subscriptions.add(listen("overlay-state-broadcast", (e) => (this.liveRecord = e.payload)));
    try {
      this.take(await invoke("get_settings"));
      this.loaded = true;
    } catch (e) {
      console.warn("Failed to load settings for Applet page:", e);
      this.loadError = "pill.load_failed";
    }
    try {
      this.family = desktopFamily(await invoke<string>("get_desktop_environment"));
    } catch {
      this.family = "other";
    }
    try {
      const status = await invoke<{ connected?: unknown }>("get_panel_applet_status");
      this.connected = !!status && status.connected === true;
    } catch {
      this.connected = false;
    }
  }

  stop(): void {
    this.subscriptions.close();
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  private take(record: unknown): void {
    if (!record || typeof record !== "object") return;
    this.record = structuredClone(record as Record_);
    this.look = lookFromSettings(this.record);
    const modes = Array.isArray(this.record.modes) ? (this.record.modes as ModeRecord[]) : [];
    const active = typeof this.record.active_mode_id === "string" ? this.record.active_mode_id : "default";
    const mode = modes.find((m) => m && m.id === active) ?? { id: active };
    this.modeName = modeDisplayName(mode);
    this.mode = mode;
    this.accent = modeAccent(mode);
  }

  chooseStyle(style: ChipLook["waveform_style"]): void {
    this.look = { ...this.look, waveform_style: style };
    if (!this.live) this.chosen = "recording";
    this.scheduleSave();
  }

  setPercent(percent: number): void {
    this.look = { ...this.look, pill_scale: percentToScale(percent) };
    this.scheduleSave();
  }

  resetScale(): void {
    this.look = { ...this.look, pill_scale: 1 };
    this.scheduleSave();
  }

  private scheduleSave(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.save();
    }, SAVE_DELAY_MS);
  }

  private async save(): Promise<void> {
    if (!this.record) return;
    const next = { ...this.record, waveform_style: this.look.waveform_style, pill_scale: this.look.pill_scale };
    this.saving = true;
    this.saveError = null;
    try {
      await invoke("save_settings", { newConfig: next });
      this.record = next;
    } catch (e) {
      console.warn("Failed to save applet settings:", e);
      this.saveError = typeof e === "string" && e ? e : "pill.save_failed";
    } finally {
      this.saving = false;
    }
  }
}
