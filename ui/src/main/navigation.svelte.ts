// The main window's current page and what a page was asked to show.
import { isPageId, type PageId } from "./pages";
import type { SettingsTarget } from "../lib/types/settings";

export class Navigation {
  page = $state<PageId>("home");
  /** The mode the mode detail page edits. */
  selectedModeId = $state<string | null>(null);
  /** The settings tab and section a page asked for. */
  settingsTarget = $state<SettingsTarget | null>(null);
  /** The account page's requested tab. */
  accountTab = $state<string | null>(null);
  /** The entry a history or note detail page shows. */
  detailId = $state<string | null>(null);
  /** The history entry a note was made from, to return to after editing it. */
  noteReturn = $state<string | null>(null);
  /** History entries deleted from their detail page, for the list that stayed mounted. */
  deletedHistory = $state<readonly string[]>([]);

  open(page: PageId | string, target?: unknown): boolean {
    if (!isPageId(page)) return false;
    if (page === "dictation") this.selectedModeId = null;
    if (page === "dictation-mode-detail" && typeof target === "string") this.selectedModeId = target;
    if (page === "settings") this.settingsTarget = isTarget(target) ? target : null;
    if (page === "account") this.accountTab = typeof target === "string" ? target : null;
    if ((page === "history-detail" || page === "note-detail" || page === "task-detail") && typeof target === "string")
      this.detailId = target;
    if (page === "note-detail" && typeof target !== "string") this.detailId = null;
    if (page !== "note-detail" && page !== "history-detail") this.noteReturn = null;
    this.page = page;
    return true;
  }

  /** Back to the history list once an entry is gone, so the list drops it. */
  historyEntryDeleted(id: string): void {
    this.deletedHistory = [...this.deletedHistory, id];
    this.open("history");
  }

  openMode(modeId: string): void {
    this.open("dictation-mode-detail", modeId);
  }

  openSettings(target: SettingsTarget | null = null): void {
    this.open("settings", target);
  }
}

function isTarget(value: unknown): value is SettingsTarget {
  return !!value && typeof value === "object" && typeof (value as SettingsTarget).tab === "string";
}

export const navigation = new Navigation();
