// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { htmlText, sanitizeHtml } from "../src/main/pages/library/sanitize";
import {
  addLabel,
  canSave,
  filterSlash,
  labelFilterText,
  moveCard,
  reminderText,
  rowSpan,
  scopeOption,
  sortLabels,
} from "../src/main/pages/notes/logic";
import { clashingSnippet, replaceQuestion, saveSnippet, filterSnippets, type SnippetApi } from "../src/main/pages/snippets/logic";
import { saveItem, stripIds, withIds, type DictionaryApi } from "../src/main/pages/dictionary/logic";
import type { Entry } from "../src/lib/types/entries";

describe("stored HTML is sanitised before rendering", () => {
  it.each([
    ['<p>hi<script>window.__ran = 1</script></p>', "<p>hi</p>"],
    ['<img src=x onerror="window.__ran=1">text', "text"],
    ['<p onclick="window.__ran=1">click</p>', "<p>click</p>"],
    ['<a href="javascript:alert(1)">link</a>', '<a target="_blank" rel="noopener noreferrer nofollow">link</a>'],
    ['<iframe src="https://x"></iframe><style>*{}</style>ok', "ok"],
    ['<svg><script>1</script></svg>plain', "plain"],
  ])("%s becomes %s", (dirty, clean) => expect(sanitizeHtml(dirty)).toBe(clean));

  it("keeps the formats the editor writes", () => {
    const html = '<h1>T</h1><p><strong>b</strong> <em>i</em> <u>u</u> <mark>m</mark> <a href="https://example.org">l</a></p><ul><li><p>x</p></li></ul><ol><li>y</li></ol><ul data-type="taskList"><li data-checked="true"><label><input type="checkbox" checked="checked"></label><div><p>t</p></div></li></ul><pre><code>c</code></pre><blockquote>q</blockquote><hr>';
    const out = sanitizeHtml(html);
    for (const part of ["<strong>b</strong>", "<u>u</u>", "<mark>m</mark>", 'href="https://example.org"', "<ul>", "<ol>", 'data-type="taskList"', 'data-checked="true"', "<pre><code>c</code></pre>", "<blockquote>q</blockquote>", "<hr>"])
      expect(out).toContain(part);
  });

  it("rendering sanitised HTML runs nothing", () => {
    const w = window as unknown as { __ran?: number };
    w.__ran = 0;
    const host = document.createElement("div");
    document.body.appendChild(host);
    host.innerHTML = sanitizeHtml('<img src="x" onerror="window.__ran=1"><p onmouseover="window.__ran=2">x</p>');
    host.querySelector("p")?.dispatchEvent(new Event("mouseover"));
    expect(w.__ran).toBe(0);
    expect(host.querySelector("[onerror],[onmouseover]")).toBeNull();
  });

  it("reads the text of HTML", () => {
    expect(htmlText("<p></p><p> </p><p><br></p>")).toBe("");
    expect(htmlText("<p>a&amp;b</p><p>c</p>")).toBe("a&b c");
  });
});

describe("note editor", () => {
  it("refuses an empty title with only empty paragraphs", () => {
    expect(canSave("  ", "<p></p><p><br></p>")).toBe(false);
    expect(canSave("", "<p>x</p>")).toBe(true);
  });
  it("filters the slash menu by title, description and keywords", () => {
    expect(filterSlash("todo").map((i) => i.title)).toEqual(["Task list"]);
    expect(filterSlash("list").map((i) => i.title)).toEqual(["Bullet list", "Numbered list", "Task list"]);
    expect(filterSlash("yellow").map((i) => i.title)).toEqual(["Highlight"]);
    expect(filterSlash("").length).toBe(13);
  });
  it("filters the slash menu by the names in the page's language", () => {
    expect(filterSlash("tâches", "fr").map((i) => i.title)).toEqual(["Liste de tâches"]);
    expect(filterSlash("قائمة", "ar").map((i) => i.id)).toEqual(["bullet", "ordered", "task"]);
    // The format keywords work in every language.
    expect(filterSlash("todo", "es").map((i) => i.title)).toEqual(["Lista de tareas"]);
  });
  it("adds labels trimmed and once, sorts them case-insensitively", () => {
    expect(addLabel(["a"], "  a ")).toEqual(["a"]);
    expect(addLabel(["a"], " b ")).toEqual(["a", "b"]);
    expect(sortLabels(["beta", "Alpha", "alpha2"])).toEqual(["Alpha", "alpha2", "beta"]);
  });
});

describe("board texts", () => {
  it.each([
    ["en", 1, "Notes, 1 note"],
    ["en", 0, "Notes, 0 notes"],
    ["fr", 3, "Notes, 3 notes"],
    ["es", 1, "Notas, 1 nota"],
    ["ar", 1, "الملاحظات، ملاحظة واحدة"],
    ["ar", 2, "الملاحظات، ملاحظتان"],
    ["ar", 5, "الملاحظات، 5 ملاحظات"],
    ["ar", 11, "الملاحظات، 11 ملاحظة"],
  ] as const)("%s scope menu with %d notes", (locale, n, text) => expect(scopeOption(locale, "active", n)).toBe(text));
  it("names the scope alone while its count is unknown", () => expect(scopeOption("fr", "trash", null)).toBe("Corbeille"));
  it.each([
    ["en", 0, "Filter notes by label"],
    ["en", 1, "1 label filter active — click to change"],
    ["en", 2, "2 label filters active — click to change"],
    ["es", 3, "3 filtros de etiqueta activos — haz clic para cambiarlos"],
    ["ar", 2, "مرشّحا تسمية نشطان — انقر للتغيير"],
  ] as const)("%s label filter with %d on", (locale, n, text) => expect(labelFilterText(locale, n)).toBe(text));
  it("writes a reminder today as today in the language, with Latin digits in Arabic", () => {
    const now = new Date(2026, 4, 6, 9, 0);
    const at = new Date(2026, 4, 6, 14, 5).toISOString();
    expect(reminderText(at, now, "en")).toMatch(/^Today, 2:05\sPM$/);
    expect(reminderText(at, now, "fr")).toBe("Aujourd’hui, 14:05");
    expect(reminderText(at, now, "ar")).toMatch(/^اليوم، 2:05/);
    expect(reminderText(new Date(2026, 4, 9, 14, 5).toISOString(), now, "es")).toBe("9 may, 14:05");
    expect(reminderText("not a time", now, "fr")).toBeNull();
  });
});

describe("board reorder", () => {
  const note = (id: string, pinned: boolean, order: number) => ({ id, is_pinned: pinned, note_order: order }) as Entry;
  it("dropping onto the pinned zone's empty area pins the card and numbers from 0", () => {
    const r = moveCard([note("p1", true, 5)], [note("o1", false, 0), note("o2", false, 1)], "o2", "pinned", null);
    expect(r.pinned.map((n) => [n.id, n.is_pinned, n.note_order])).toEqual([["p1", true, 0], ["o2", true, 1]]);
    expect(r.others.map((n) => [n.id, n.note_order])).toEqual([["o1", 0]]);
  });
  it("dropping before a card places it there", () => {
    const r = moveCard([], [note("a", false, 0), note("b", false, 1), note("c", false, 2)], "c", "others", "a");
    expect(r.others.map((n) => n.id)).toEqual(["c", "a", "b"]);
    expect(r.others.map((n) => n.note_order)).toEqual([0, 1, 2]);
  });
  it("spans masonry rows of 8 px", () => expect(rowSpan(100, 12)).toBe(6));
});

describe("snippet save", () => {
  function recorder(fail: { add?: boolean; remove?: boolean } = {}) {
    const calls: string[] = [];
    const api: SnippetApi = {
      addSnippet: async (t, x) => {
        calls.push(`add ${t}=${x}`);
        if (fail.add) throw "disk full";
      },
      removeSnippet: async (t) => {
        calls.push(`remove ${t}`);
        if (fail.remove) throw "locked";
      },
    };
    return { calls, api };
  }
  it("renaming adds the new trigger before removing the old one", async () => {
    const r = recorder();
    expect(await saveSnippet(r.api, { trigger: "brb", expansion: "x" }, " be right back ", " Back soon ")).toBeNull();
    expect(r.calls).toEqual(["add be right back=Back soon", "remove brb"]);
  });
  it("a failed add keeps the old snippet untouched", async () => {
    const r = recorder({ add: true });
    expect(await saveSnippet(r.api, { trigger: "brb", expansion: "x" }, "new", "y")).toBe("disk full");
    expect(r.calls).toEqual(["add new=y"]);
  });
  it("the same trigger in another case is not removed after the add", async () => {
    const r = recorder();
    expect(await saveSnippet(r.api, { trigger: "BRB", expansion: "x" }, "brb", "y")).toBeNull();
    expect(r.calls).toEqual(["add brb=y"]);
  });
  it("requires both texts", async () => {
    const r = recorder();
    expect(await saveSnippet(r.api, null, " ", "x")).toBe("Trigger and expansion are both required.");
    expect(await saveSnippet(r.api, null, "x", " ", "fr")).toBe("Le déclencheur et le texte inséré sont obligatoires.");
    expect(r.calls).toEqual([]);
  });
  it("reports a failed removal of the old trigger", async () => {
    const r = recorder({ remove: true });
    expect(await saveSnippet(r.api, { trigger: "a", expansion: "x" }, "b", "y")).toContain("locked");
    expect(await saveSnippet(r.api, { trigger: "a", expansion: "x" }, "b", "y", "es")).toBe(
      "Guardado como «b», pero no se pudo quitar el activador anterior «a»: locked",
    );
  });
  it("asks before replacing in the page's language, the trigger as typed", () => {
    expect(replaceQuestion({ trigger: "brb", expansion: "x" })).toBe(
      "A snippet with the trigger “brb” already exists. Replace its expansion?",
    );
    expect(replaceQuestion({ trigger: "brb", expansion: "x" }, "ar")).toBe("يوجد مقتطف بعبارة التشغيل «brb». استبدال نصه الموسَّع؟");
  });
  it.each([
    ["a new snippet on a taken trigger, another case", null, " BRB ", "brb"],
    ["an edit renamed onto another snippet's trigger", "sig", "brb", "brb"],
    ["an edit that keeps its own trigger", "brb", "Brb", null],
    ["a free trigger", null, "omw", null],
    ["letters outside ASCII keep their case", null, "Ärger", null],
  ] as const)("%s", (_, originalTrigger, trigger, clash) => {
    const list = [
      { trigger: "brb", expansion: "be right back" },
      { trigger: "sig", expansion: "Best" },
      { trigger: "ärger", expansion: "x" },
    ];
    const original = list.find((x) => x.trigger === originalTrigger) ?? null;
    expect(clashingSnippet(list, original, trigger)?.trigger ?? null).toBe(clash);
  });
  it("searches trigger and expansion case-insensitively", () => {
    const list = [{ trigger: "Addr", expansion: "1 Main St" }, { trigger: "sig", expansion: "Best, ME" }];
    expect(filterSnippets(list, "main").map((s) => s.trigger)).toEqual(["Addr"]);
    expect(filterSnippets(list, "SIG").map((s) => s.trigger)).toEqual(["sig"]);
  });
});

describe("dictionary save", () => {
  function recorder(invalid?: string) {
    const calls: string[] = [];
    const api: DictionaryApi = {
      addDictionaryEntry: async (t) => void calls.push(`add ${t}`),
      updateDictionaryEntry: async (id, t) => void calls.push(`update ${id} ${t}`),
      deleteDictionaryEntry: async (id) => void calls.push(`delete ${id}`),
      validateReplacementPattern: async (p) => {
        calls.push(`validate ${p}`);
        if (invalid) throw invalid;
      },
    };
    return { calls, api };
  }
  it("an empty word is refused in the page's language, and nothing is called", async () => {
    const r = recorder();
    expect((await saveItem(r.api, { kind: "new" }, [], "  ", "x")).error).toBe("Enter a word or phrase.");
    expect((await saveItem(r.api, { kind: "new" }, [], "", "", "fr")).error).toBe("Saisissez un mot ou une expression.");
    expect(r.calls).toEqual([]);
  });
  it("a new item without replacement is vocabulary", async () => {
    const r = recorder();
    const out = await saveItem(r.api, { kind: "new" }, [], "  Kubernetes ", "");
    expect(r.calls).toEqual(["add Kubernetes"]);
    expect(out).toMatchObject({ reloadTerms: true, rulesChanged: false, error: null });
  });
  it("a replacement that fails validation saves nothing and shows the error", async () => {
    const r = recorder("Pattern must not be empty");
    const out = await saveItem(r.api, { kind: "new" }, [], "x", "y");
    expect(out).toMatchObject({ rules: [], rulesChanged: false, error: "Pattern must not be empty" });
    expect(r.calls).toEqual(["validate x"]);
  });
  it("a vocabulary entry given a replacement becomes a rule", async () => {
    const r = recorder();
    const out = await saveItem(r.api, { kind: "term", entry: { id: "d1", term: "gpt", created_at: "" } }, [], "gpt", "GPT");
    expect(r.calls).toEqual(["validate gpt", "delete d1"]);
    expect(stripIds(out.rules)).toEqual([{ pattern: "gpt", replacement: "GPT", enabled: true, is_regex: false }]);
  });
  it("a rule without replacement becomes vocabulary", async () => {
    const r = recorder();
    const rules = withIds([{ pattern: "a", replacement: "b", enabled: true, is_regex: false }]);
    const out = await saveItem(r.api, { kind: "rule", cid: rules[0].cid }, rules, "a", "");
    expect(r.calls).toEqual(["add a"]);
    expect(out.rules).toEqual([]);
    expect(out.rulesChanged).toBe(true);
  });
});
