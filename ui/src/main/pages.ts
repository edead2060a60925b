// The main window's page ids and the sidebar's navigation entries.

export const PAGE_IDS = [
  "home",
  "dictation",
  "dictation-mode-detail",
  "commands",
  "pill",
  "history",
  "history-detail",
  "notes",
  "note-detail",
  "tasks",
  "task-detail",
  "reminders",
  "dictionary",
  "snippets",
  "settings",
  "account",
] as const;
export type PageId = (typeof PAGE_IDS)[number];

export function isPageId(value: unknown): value is PageId {
  return typeof value === "string" && (PAGE_IDS as readonly string[]).includes(value);
}

/** Pages another window may open with "tray-navigate". */
export const TRAY_PAGES: readonly PageId[] = [
  "settings",
  "history",
  "dictionary",
  "snippets",
  "dictation",
  "dictation-mode-detail",
  "commands",
  "pill",
  "account",
];

export function trayPage(payload: unknown): PageId | null {
  return typeof payload === "string" && (TRAY_PAGES as readonly string[]).includes(payload)
    ? (payload as PageId)
    : null;
}

export interface NavEntry {
  page: PageId;
  labelKey: string;
  titleKey?: string;
  icon: string;
  /** Other pages that light this entry (an entry's detail pages). */
  also?: readonly PageId[];
}

export function captureEntries(platform: string): NavEntry[] {
  const linux = platform === "linux";
  return [
    { page: "home", labelKey: "nav.home", icon: "house" },
    {
      page: "dictation",
      labelKey: "nav.dictation",
      titleKey: "nav.dictation_title",
      icon: "microphone-stage",
      also: ["dictation-mode-detail"],
    },
    { page: "commands", labelKey: "nav.commands", titleKey: "nav.commands_title", icon: "lightning" },
    {
      page: "pill",
      labelKey: linux ? "nav.pill_linux" : "nav.pill",
      titleKey: linux ? "nav.pill_linux_title" : "nav.pill_title",
      icon: "pill",
    },
  ];
}

export const LIBRARY_ENTRIES: readonly NavEntry[] = [
  { page: "history", labelKey: "nav.history", icon: "clock-counter-clockwise", also: ["history-detail"] },
  {
    page: "notes",
    labelKey: "nav.notes",
    icon: "note",
    also: ["note-detail", "tasks", "task-detail", "reminders"],
  },
  { page: "dictionary", labelKey: "nav.dictionary", icon: "book-open" },
  { page: "snippets", labelKey: "nav.snippets", icon: "scissors" },
];

export function entryIsActive(entry: NavEntry, current: PageId): boolean {
  return entry.page === current || (entry.also ?? []).includes(current);
}

/** Headings of the pages (the placeholder shows them until a page is built). */
export const PAGE_TITLES: Record<PageId, string> = {
  home: "Overview",
  dictation: "Dictation modes",
  "dictation-mode-detail": "Dictation mode",
  commands: "Voice commands",
  pill: "Pill applet",
  history: "History",
  "history-detail": "History entry",
  notes: "Notes",
  "note-detail": "Note",
  tasks: "Tasks",
  "task-detail": "Task",
  reminders: "Reminders",
  dictionary: "Dictionary",
  snippets: "Snippets",
  settings: "Settings",
  account: "Account and sync",
};
