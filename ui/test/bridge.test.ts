import { describe, expect, it, vi } from "vitest";
import {
  DEV_BRIDGE_PORT,
  devBridgeInvoke,
  emit,
  invoke,
  isInShell,
  listen,
  listenOwnWindow,
  Subscriptions,
  type ShellObject,
} from "../src/lib/bridge";

function fakeShell(overrides: Partial<ShellObject> = {}): { __ORVEL_SHELL__: ShellObject } {
  return {
    __ORVEL_SHELL__: {
      windowLabel: "overlay",
      invoke: vi.fn(async () => "linux"),
      listen: vi.fn(async () => () => {}),
      emit: vi.fn(async () => {}),
      emitTo: vi.fn(async () => {}),
      ...overrides,
    },
  };
}

describe("invoke inside the shell", () => {
  it("forwards name and arguments and resolves with the reply", async () => {
    const scope = fakeShell();
    await expect(invoke("get_platform", {}, scope)).resolves.toBe("linux");
    expect(scope.__ORVEL_SHELL__.invoke).toHaveBeenCalledWith("get_platform", {});
  });

  it("defaults the argument object to an empty object", async () => {
    const scope = fakeShell();
    await invoke("get_platform", undefined, scope);
    expect(scope.__ORVEL_SHELL__.invoke).toHaveBeenCalledWith("get_platform", {});
  });

  it("rejects with the command's error text", async () => {
    const scope = fakeShell({ invoke: async () => Promise.reject("Command nope not found") });
    await expect(invoke("nope", {}, scope)).rejects.toBe("Command nope not found");
  });

  it("recognises the shell only by a usable injected object", () => {
    expect(isInShell({})).toBe(false);
    expect(isInShell({ __ORVEL_SHELL__: {} as ShellObject })).toBe(false);
    expect(isInShell(fakeShell())).toBe(true);
  });
});

describe("events", () => {
  it("listens globally and on the own window by its label", async () => {
    const scope = fakeShell();
    const handler = () => {};
    await listen("settings_updated", handler, scope);
    await listenOwnWindow("overlay-state", handler, scope);
    const calls = (scope.__ORVEL_SHELL__.listen as ReturnType<typeof vi.fn>).mock.calls;
    expect(calls[0]).toEqual(["settings_updated", handler]);
    expect(calls[1]).toEqual(["overlay-state", handler, { target: "overlay" }]);
  });

  it("outside the shell listen resolves at once with a no-op and emit does nothing", async () => {
    const unlisten = await listen("settings_updated", () => {}, {});
    expect(typeof unlisten).toBe("function");
    expect(() => unlisten()).not.toThrow();
    await expect(emit("tray-navigate", "pill", {})).resolves.toBeUndefined();
  });

  it("a subscription added after close is ended at once", async () => {
    const subs = new Subscriptions();
    const early = vi.fn();
    const late = vi.fn();
    await subs.add(Promise.resolve(early));
    subs.close();
    expect(early).toHaveBeenCalledOnce();
    await subs.add(Promise.resolve(late));
    expect(late).toHaveBeenCalledOnce();
  });
});

describe("development bridge", () => {
  it("an unreachable bridge rejects naming the port and the health path", async () => {
    // Nothing listens on the port in the test environment: a real refused connection.
    const error = await devBridgeInvoke("get_platform", {}).catch((e) => e);
    expect(String(error)).toContain(String(DEV_BRIDGE_PORT));
    expect(String(error)).toContain("/health");
  });

  it("posts the command as JSON without caching", async () => {
    const fetchImpl = vi.fn(async () => new Response(JSON.stringify("linux"), { status: 200 }));
    await expect(devBridgeInvoke("get_platform", { a: 1 }, fetchImpl)).resolves.toBe("linux");
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`http://127.0.0.1:${DEV_BRIDGE_PORT}/api/invoke`);
    expect(init.cache).toBe("no-store");
    expect(JSON.parse(String(init.body))).toEqual({ cmd: "get_platform", args: { a: 1 } });
  });

  it.each([
    [JSON.stringify({ error: "bad thing" }), 500, "Internal", "bad thing"],
    ["not json", 502, "Bad Gateway", "Bad Gateway"],
    ["{}", 500, "", "Dev bridge request failed"],
  ])("a failed reply %s rejects with the best text", async (body, status, statusText, expected) => {
    const fetchImpl = async () => new Response(body, { status, statusText });
    await expect(devBridgeInvoke("x", {}, fetchImpl)).rejects.toBe(expected);
  });

  it("invoke outside the shell goes to the development bridge in development builds", async () => {
    const error = await invoke("get_platform", {}, {}).catch((e) => e);
    expect(String(error)).toContain(String(DEV_BRIDGE_PORT));
  });
});
