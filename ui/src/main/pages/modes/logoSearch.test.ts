import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { liveListNote, logoBase, logoSearchSlugs, logoSearchUrl, logoUrl } from "./logic";
import { LOGO_SEARCH_DELAY_MS, LogoSearch, type LogoSearchDeps } from "./logoSearch.svelte";

describe("brand logos", () => {
  it("addresses the logo service under the account service base", () => {
    expect(logoBase({ recipe_library_url: " https://orvel.example// " })).toBe("https://orvel.example");
    expect(logoBase({ recipe_library_url: "" })).toBe("");
    expect(logoBase(null)).toBe("");
    expect(logoUrl("https://orvel.example", "acme-mail")).toBe("https://orvel.example/api/logo/acme-mail?size=64");
    expect(logoSearchUrl("http://127.0.0.1:9", "acme & co")).toBe("http://127.0.0.1:9/api/logo/search?q=acme%20%26%20co&per_page=12");
  });

  it("keeps only well-formed slugs of a search reply, once each", () => {
    const reply = {
      logos: [{ slug: "acme" }, { slug: "acme-mail" }, { slug: "Acme" }, { slug: "../x" }, { slug: "a--b" }, { name: "x" }, "acme", { slug: "acme" }],
    };
    expect(logoSearchSlugs(reply)).toEqual(["acme", "acme-mail"]);
    for (const bad of [null, {}, { logos: "acme" }, []]) expect(logoSearchSlugs(bad)).toEqual([]);
  });

  it("says why a provider's live model list cannot load", () => {
    const cases: [string, boolean, boolean, { error: string | null } | undefined, string | null][] = [
      ["orvel_cloud", false, true, undefined, "Orvel Cloud uses the hosted models shown above."],
      ["groq", true, false, undefined, "Model list requires the desktop app."],
      ["groq", false, false, undefined, "Model list requires the desktop app."],
      ["groq", false, true, undefined, "Add an API key to load models."],
      ["groq", true, true, { error: "http_401" }, "http_401"],
      ["groq", true, true, { error: null }, null],
      ["groq", true, true, undefined, null],
    ];
    for (const [provider, keyed, desktop, live, note] of cases) expect(liveListNote(provider, keyed, desktop, live)).toBe(note);
  });
});

describe("logo search", () => {
  let urls: string[];
  let replies: Map<string, () => Promise<Response>>;
  let deps: LogoSearchDeps;

  beforeEach(() => {
    vi.useFakeTimers();
    urls = [];
    replies = new Map();
    deps = {
      fetch: (url) => {
        urls.push(url);
        const q = new URL(url).searchParams.get("q") ?? "";
        return (replies.get(q) ?? (() => Promise.resolve(Response.json({ logos: [] }))))();
      },
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    };
  });
  afterEach(() => vi.useRealTimers());

  it("searches once typing has paused for 280 ms, with the last text", async () => {
    replies.set("acme", () => Promise.resolve(Response.json({ logos: [{ slug: "acme" }] })));
    const search = new LogoSearch(() => "http://logos.test", deps);
    search.type("a");
    await vi.advanceTimersByTimeAsync(LOGO_SEARCH_DELAY_MS - 1);
    search.type("acme");
    expect(search.status).toBe("searching");
    await vi.advanceTimersByTimeAsync(LOGO_SEARCH_DELAY_MS - 1);
    expect(urls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(urls).toEqual(["http://logos.test/api/logo/search?q=acme&per_page=12"]);
    expect(search.status).toBe("done");
    expect(search.slugs).toEqual(["acme"]);
  });

  it("shows only the newest query's reply", async () => {
    let answerOld: (r: Response) => void = () => {};
    replies.set("old", () => new Promise((resolve) => (answerOld = resolve)));
    replies.set("new", () => Promise.resolve(Response.json({ logos: [{ slug: "new-co" }] })));
    const search = new LogoSearch(() => "http://logos.test", deps);
    search.type("old");
    await vi.advanceTimersByTimeAsync(LOGO_SEARCH_DELAY_MS);
    search.type("new");
    await vi.advanceTimersByTimeAsync(LOGO_SEARCH_DELAY_MS);
    answerOld(Response.json({ logos: [{ slug: "old-co" }] }));
    await vi.advanceTimersByTimeAsync(0);
    expect(search.slugs).toEqual(["new-co"]);
  });

  it("tells an empty reply from a failed search, and searches nothing for blank text", async () => {
    replies.set("down", () => Promise.resolve(new Response("no", { status: 503 })));
    replies.set("gone", () => Promise.reject(new TypeError("Load failed")));
    const search = new LogoSearch(() => "http://logos.test", deps);
    const cases: [string, string, string[]][] = [
      ["zzz", "done", []],
      ["down", "failed", []],
      ["gone", "failed", []],
      ["   ", "idle", []],
    ];
    for (const [query, status, slugs] of cases) {
      search.type(query);
      await vi.advanceTimersByTimeAsync(LOGO_SEARCH_DELAY_MS);
      expect([query, search.status, search.slugs]).toEqual([query, status, slugs]);
    }
    expect(urls).toHaveLength(3);
    const nowhere = new LogoSearch(() => "", deps);
    nowhere.type("acme");
    await vi.advanceTimersByTimeAsync(LOGO_SEARCH_DELAY_MS);
    expect(nowhere.status).toBe("idle");
    expect(urls).toHaveLength(3);
  });
});
