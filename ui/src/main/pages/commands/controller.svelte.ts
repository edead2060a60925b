// The voice commands page at run time: loading the commands, switching one
// on or off, saving the editor's command, deleting, resetting a built-in,
// restoring removed built-ins and the two page-wide defaults.
import { invoke, listen, Subscriptions } from "../../../lib/bridge";
import { errorText } from "../../../lib/api/unavailable";
import type { Locale } from "../../../lib/i18n";
import {
  aiModelAvailable,
  builtinOf,
  commandOf,
  commandsOf,
  formOf,
  missingFallback,
  newForm,
  validate,
  type CommandForm,
  type VoiceCommand,
} from "./logic";

type Settings = Record<string, unknown>;
const DEFAULT_KEYS = ["command_default_delivery", "voice_capture_search_engine", "decision_features"] as const;

export class CommandsController {
  settings = $state<Settings | null>(null);
  commands = $state<VoiceCommand[]>([]);
  missing = $state<string[]>([]);
  loaded = $state(false);
  error = $state<string | null>(null);
  restoring = $state(false);
  /** The editor: the command being edited (null for a new one) and its form. */
  editing = $state<{ id: string | null; form: CommandForm; error: string | null; saving: boolean } | null>(null);

  private stopped = false;
  private savingDefaults: Settings | null = null;
  private readonly subscriptions = new Subscriptions();

  get aiAvailable(): boolean {
    return aiModelAvailable(this.settings as never);
  }

  async start(): Promise<void> {
    void this.subscriptions.add(
      listen("settings_updated", (e) => {
        if (!e.payload || typeof e.payload !== "object") return;
        const next = structuredClone(e.payload as Settings);
        // Defaults being saved keep the values the page is sending.
        if (this.savingDefaults) for (const k of DEFAULT_KEYS) next[k] = this.savingDefaults[k];
        this.take(next);
        void this.loadMissing();
      }),
    );
    await this.load();
  }

  stop(): void {
    this.stopped = true;
    this.subscriptions.close();
  }

  private take(record: Settings): void {
    this.settings = record;
    this.commands = commandsOf(record as never);
  }

  async load(): Promise<void> {
    try {
      const record = await invoke<Settings>("get_settings");
      if (this.stopped) return;
      this.take(structuredClone(record));
    } catch (e) {
      this.error = errorText(e);
    }
    this.loaded = true;
    await this.loadMissing();
  }

  private async loadMissing(): Promise<void> {
    try {
      const ids = await invoke<string[]>("list_missing_builtin_commands");
      if (!this.stopped) this.missing = Array.isArray(ids) ? ids : [];
    } catch {
      this.missing = missingFallback(this.commands);
    }
  }

  command(id: string | null): VoiceCommand | undefined {
    return id ? this.commands.find((c) => c.id === id) : undefined;
  }

  async setEnabled(id: string, enabled: boolean): Promise<void> {
    const c = this.command(id);
    if (!c) return;
    const before = c.enabled;
    c.enabled = enabled;
    c.updated_at = new Date().toISOString();
    this.error = null;
    const sent = $state.snapshot(c) as VoiceCommand;
    try {
      await invoke("update_voice_command", { command: sent });
    } catch {
      // The whole record carries the switch when the command call fails.
      try {
        await invoke("save_settings", { newConfig: { ...$state.snapshot(this.settings), commands: $state.snapshot(this.commands) } });
      } catch (e) {
        c.enabled = before;
        this.error = errorText(e);
      }
    }
  }

  openNew(): void {
    this.editing = { id: null, form: newForm(), error: null, saving: false };
  }

  open(id: string): void {
    const c = this.command(id);
    if (!c) return;
    if (c.is_builtin && c.category === "dictation_keys") {
      void this.setEnabled(id, !c.enabled);
      return;
    }
    this.editing = { id, form: formOf($state.snapshot(c) as VoiceCommand), error: null, saving: false };
  }

  close(): void {
    this.editing = null;
  }

  /** Validates and saves the editor; the editor stays open with the error on failure. */
  async save(locale: Locale = "en"): Promise<boolean> {
    const ed = this.editing;
    if (!ed || ed.saving) return false;
    const problem = validate(ed.form, locale);
    if (problem) {
      ed.error = problem;
      return false;
    }
    const before = ed.id ? (this.command(ed.id) ? ($state.snapshot(this.command(ed.id)) as VoiceCommand) : undefined) : undefined;
    const command = commandOf($state.snapshot(ed.form) as CommandForm, before, new Date().toISOString());
    ed.saving = true;
    ed.error = null;
    try {
      await invoke(before ? "update_voice_command" : "create_voice_command", { command });
    } catch (e) {
      ed.error = errorText(e);
      ed.saving = false;
      return false;
    }
    this.editing = null;
    await this.load();
    return true;
  }

  async remove(id: string): Promise<boolean> {
    const c = this.command(id);
    // A built-in is reset, never deleted: most cannot be restored afterwards.
    if (!c || c.is_builtin) return false;
    try {
      await invoke("delete_voice_command", { commandId: id });
    } catch (e) {
      if (this.editing) this.editing.error = errorText(e);
      else this.error = errorText(e);
      return false;
    }
    this.editing = null;
    await this.load();
    return true;
  }

  /** Puts a built-in command back to its shipped form, keeping its switch. */
  async reset(id: string): Promise<boolean> {
    const c = this.command(id);
    const shipped = builtinOf(id);
    if (!c || !shipped) return false;
    const command = {
      ...structuredClone(shipped),
      enabled: c.enabled,
      created_at: c.created_at || new Date().toISOString(),
      updated_at: new Date().toISOString(),
    };
    try {
      await invoke("update_voice_command", { command });
    } catch (e) {
      if (this.editing) this.editing.error = errorText(e);
      else this.error = errorText(e);
      return false;
    }
    this.editing = null;
    await this.load();
    return true;
  }

  async restoreMissing(): Promise<void> {
    if (this.restoring || this.missing.length === 0) return;
    this.restoring = true;
    this.error = null;
    try {
      await invoke("restore_missing_builtin_commands", { commandIds: [...this.missing] });
      await this.load();
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.restoring = false;
    }
  }

  get defaultDelivery(): string {
    return this.settings?.command_default_delivery === "review_window" ? "review_window" : "instant_insert";
  }

  get searchEngine(): string {
    const v = this.settings?.voice_capture_search_engine;
    return v === "google" || v === "bing" || v === "yahoo" ? v : "duckduckgo";
  }

  async setDefault(key: "command_default_delivery" | "voice_capture_search_engine", value: string): Promise<void> {
    if (!this.settings) return;
    const previous = this.settings[key];
    this.settings[key] = value;
    const next = $state.snapshot(this.settings) as Settings;
    this.savingDefaults = next;
    this.error = null;
    try {
      const current = structuredClone(await invoke<Settings>("get_settings"));
      current[key] = value;
      await invoke("save_settings", { newConfig: current });
    } catch (e) {
      if (this.settings) this.settings[key] = previous;
      this.error = errorText(e);
    } finally {
      this.savingDefaults = null;
    }
  }
}
