// The restore dialog's state, one for the window: opened by the restore
// offer (start-up, sign-in, "sync-restore-needed") or by "Turn on"; callers
// may wait until it has been answered.
import * as settingsApi from "../../../lib/api/settings";
import type { SyncSummary } from "../../../lib/api/settings";
import { errorText } from "../../../lib/api/unavailable";
import { resolveLocale, t } from "../../../lib/i18n";
import { settingsState } from "../../../lib/state/settings.svelte";
import { RESTORE_BUCKETS, restoreOfferDue, selectedBuckets, summaryHasData } from "./logic";

const here = () => resolveLocale(settingsState.record?.ui_locale, navigator.language);

export type RestoreAnswer = "restored" | "fresh" | "cancelled";

export class RestoreDialogState {
  open = $state(false);
  dismissible = $state(true);
  summary = $state<SyncSummary | null>(null);
  selected = $state<Set<string>>(new Set());
  busy = $state(false);
  error = $state("");
  message = $state("");
  private waiters: ((a: RestoreAnswer) => void)[] = [];
  private evaluating: Promise<void> | null = null;

  show(summary: SyncSummary, dismissible: boolean): void {
    this.summary = summary;
    this.selected = new Set(RESTORE_BUCKETS.map((b) => b.id));
    this.dismissible = dismissible;
    this.error = "";
    this.busy = false;
    this.open = true;
  }

  /** Resolves when the dialog closes (at once when it is not open). */
  answered(): Promise<RestoreAnswer | null> {
    if (!this.open) return Promise.resolve(null);
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  toggle(id: string): void {
    if (this.busy) return;
    const next = new Set(this.selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    this.selected = next;
  }

  async restore(): Promise<void> {
    const ids = selectedBuckets(this.selected);
    if (this.busy || ids.length === 0) return;
    await this.run(() => settingsApi.enableSyncRestore(ids), t(here(), "acct.restored"), "restored");
  }

  async startFresh(): Promise<void> {
    if (this.busy) return;
    await this.run(() => settingsApi.enableSyncStartFresh(), t(here(), "acct.fresh"), "fresh");
  }

  cancel(): void {
    if (this.busy || !this.dismissible) return;
    this.close("cancelled");
  }

  /**
   * The offer: when signed in with no sync decision yet and the cloud holds
   * data, the dialog opens. One evaluation at a time.
   */
  evaluate(requireDecision: boolean): Promise<void> {
    if (this.evaluating) return this.evaluating;
    this.evaluating = (async () => {
      try {
        const record = await settingsApi.getSettings();
        settingsState.record = record;
        if (!restoreOfferDue(record) || this.open) return;
        const summary = await settingsApi.getSyncSummary();
        if (summaryHasData(summary)) this.show(summary, !requireDecision);
      } catch (e) {
        console.warn("[Sync] restore offer failed:", e);
      } finally {
        this.evaluating = null;
      }
    })();
    return this.evaluating;
  }

  private async run(call: () => Promise<unknown>, done: string, answer: RestoreAnswer): Promise<void> {
    this.busy = true;
    this.error = "";
    try {
      await call();
      this.message = done;
      this.busy = false;
      this.close(answer);
    } catch (e) {
      this.busy = false;
      this.error = errorText(e);
    }
  }

  private close(answer: RestoreAnswer): void {
    this.open = false;
    for (const w of this.waiters.splice(0)) w(answer);
  }
}

export const restoreDialog = new RestoreDialogState();
