import { describe, expect, it } from "vitest";
import { UsageEvents, usageEventUrl, type UsageEventDeps } from "./usageEvents";

function recorder(overrides: Partial<UsageEventDeps> = {}) {
  const posts: { url: string; init: RequestInit }[] = [];
  const warnings: string[] = [];
  const debug: unknown[][] = [];
  let versionCalls = 0;
  const deps: UsageEventDeps = {
    fetch: (url, init) => {
      posts.push({ url, init });
      return Promise.resolve(new Response("{}", { status: 500 }));
    },
    appVersion: () => (versionCalls++, Promise.resolve("1.0.0-beta.5")),
    platform: () => Promise.resolve("linux"),
    console: { warn: (m: string) => warnings.push(m), debug: (...a: unknown[]) => debug.push(a) },
    ...overrides,
  };
  return { deps, posts, warnings, debug, versionCalls: () => versionCalls };
}

const on = {
  recipe_library_url: "  https://orvel.example  ",
  privacy: { telemetry_enabled: true },
  onboarding_complete: true,
};

describe("usage events of the web interface", () => {
  it("sends only with telemetry on or forced and a base address", () => {
    const cases: [Parameters<typeof usageEventUrl>[0], string | null][] = [
      [on, "https://orvel.example/api/analytics/ingest"],
      [{ ...on, privacy: { telemetry_enabled: false } }, null],
      [{ ...on, privacy: { telemetry_enabled: false }, telemetry_forced: true }, "https://orvel.example/api/analytics/ingest"],
      [{ ...on, privacy: undefined }, null],
      [{ ...on, recipe_library_url: "   " }, null],
      [{ ...on, recipe_library_url: undefined }, null],
      // Trailing slashes stay as the settings hold them.
      [{ ...on, recipe_library_url: "http://127.0.0.1:9/" }, "http://127.0.0.1:9//api/analytics/ingest"],
      [null, null],
      // Before the first-run setup's agreements are ticked nothing goes out,
      // forced or not.
      [{ ...on, onboarding_complete: false }, null],
      [{ ...on, onboarding_complete: false, telemetry_forced: true }, null],
      [{ ...on, onboarding_complete: false, agreements_accepted: true }, "https://orvel.example/api/analytics/ingest"],
    ];
    for (const [settings, url] of cases) expect(usageEventUrl(settings)).toBe(url);
  });

  it("posts app_loaded with keep-alive, the version and the platform", async () => {
    const r = recorder();
    const events = new UsageEvents(r.deps);
    await events.post("app_loaded", null, on);
    await events.post("account_signed_in", {}, on);
    expect(r.posts).toHaveLength(2);
    const { url, init } = r.posts[0];
    expect(url).toBe("https://orvel.example/api/analytics/ingest");
    expect(init.method).toBe("POST");
    expect(init.keepalive).toBe(true);
    expect(init.headers).toEqual({ "content-type": "application/json" });
    expect(init.body).toBe('{"event_name":"app_loaded","event_data":null,"app_version":"1.0.0-beta.5","os":"linux"}');
    expect(JSON.parse(String(r.posts[1].init.body)).event_data).toEqual({});
    // A 500 answer is no failure and is not retried.
    expect(r.debug).toEqual([]);
    expect(r.versionCalls()).toBe(1);
  });

  it("refuses names outside the list with the console warning", async () => {
    const r = recorder();
    await new UsageEvents(r.deps).post("app_opened", null, on);
    expect(r.posts).toEqual([]);
    expect(r.warnings).toEqual(["[first-party-telemetry] rejected unknown event: app_opened"]);
  });

  it("sends null for a version or platform that cannot be read", async () => {
    const r = recorder({ appVersion: () => Promise.reject("no"), platform: () => Promise.reject("unknown_command") });
    await new UsageEvents(r.deps).post("app_loaded", null, on);
    expect(JSON.parse(String(r.posts[0].init.body))).toEqual({ event_name: "app_loaded", event_data: null, app_version: null, os: null });
  });

  it("writes failures at debug level and nothing else", async () => {
    const failed = recorder({ fetch: () => Promise.reject(new TypeError("Load failed")) });
    await new UsageEvents(failed.deps).post("app_loaded", null, on);
    await Promise.resolve();
    expect(failed.debug.map((a) => a[0])).toEqual(["[first-party-telemetry] app_loaded send failed:"]);
    const threw = recorder({
      fetch: () => {
        throw new TypeError("bad");
      },
    });
    await new UsageEvents(threw.deps).post("app_loaded", null, on);
    expect(threw.debug.map((a) => a[0])).toEqual(["[first-party-telemetry] app_loaded send threw:"]);
  });
});
