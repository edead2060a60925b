// @vitest-environment jsdom
// The overview's listening bars run a CSS animation each. The main window
// stays hidden while the user dictates elsewhere, and WebKit keeps every
// animation started in a hidden page with the elements it ran on: the bars
// are made only while the window shows, and come and go with it.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { liveDictation } from "../src/lib/stores";
import HomePage from "../src/main/pages/home/HomePage.svelte";
import { installShell, settle, type FakeShell } from "./fakeShell";

let visibility: DocumentVisibilityState = "visible";
let shell: FakeShell;
let target: HTMLElement;
let page: ReturnType<typeof mount> | null = null;

function setVisibility(v: DocumentVisibilityState): void {
  visibility = v;
  document.dispatchEvent(new Event("visibilitychange"));
  flushSync();
}

const bars = () => target.querySelectorAll(".listening .bars span").length;
const listening = () => target.querySelector(".listening") !== null;

// One take as the overlay broadcasts it; `during` looks at the page while it records.
async function take(during: () => void): Promise<void> {
  for (const record of [{ kind: "Starting" }, { kind: "Listening" }]) {
    liveDictation.apply(record);
    flushSync();
  }
  for (const level of [0.1, 0.6, 0.3]) {
    liveDictation.apply({ kind: "Recording", level });
    flushSync();
  }
  during();
  for (const record of [{ kind: "Processing", elapsed_secs: 0 }, { kind: "Success" }, { kind: "Dormant" }]) {
    liveDictation.apply(record);
    flushSync();
  }
  await settle();
}

beforeEach(async () => {
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  shell = installShell({
    get_history: () => [],
    get_dashboard_stats: () => null,
    get_stats_summary: () => null,
    get_reminders_due_on: () => [],
  });
  target = document.createElement("div");
  document.body.append(target);
});

afterEach(() => {
  if (page) unmount(page);
  page = null;
  liveDictation.apply({ kind: "Dormant" });
  target.remove();
  shell.remove();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

async function open(): Promise<void> {
  page = mount(HomePage, { target });
  flushSync();
  await settle();
}

describe("the overview's listening bars", () => {
  it("show while a take records in a window that shows, and leave with the take", async () => {
    await open();
    await take(() => expect(bars()).toBe(9));
    expect(listening()).toBe(false);
  });

  it("are never made in a hidden window, take after take", async () => {
    visibility = "hidden";
    await open();
    for (let i = 0; i < 3; i++) await take(() => expect(listening()).toBe(false));
    expect(bars()).toBe(0);
  });

  it("appear when the window shows during a take and go when it hides again", async () => {
    await open();
    setVisibility("hidden");
    await take(() => {
      expect(listening()).toBe(false);
      setVisibility("visible");
      expect(bars()).toBe(9);
      setVisibility("hidden");
      expect(listening()).toBe(false);
    });
  });
});
