// The one road from the interface to the native side: named commands and
// named events. Inside the shell the injected `__ORVEL_SHELL__` object carries
// them; in a development browser a loopback bridge stands in for commands.

export const DEV_BRIDGE_PORT = 1430;
export const DEV_BRIDGE_URL = `http://127.0.0.1:${DEV_BRIDGE_PORT}`;

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
  windowLabel?: string;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

export interface ListenOptions {
  /** Listen only for events sent to this window label. */
  target?: string;
}

/** What the shell's injected script places on the window object. */
export interface ShellObject {
  readonly windowLabel: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: EventHandler, options?: ListenOptions): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
}

type Scope = { __ORVEL_SHELL__?: ShellObject };

export function shellObject(scope: Scope = globalThis as Scope): ShellObject | undefined {
  const shell = scope.__ORVEL_SHELL__;
  return shell && typeof shell.invoke === "function" ? shell : undefined;
}

export function isInShell(scope?: Scope): boolean {
  return shellObject(scope) !== undefined;
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

/** Posts one command to the development bridge (development builds only). */
export async function devBridgeInvoke<T>(
  cmd: string,
  args: Record<string, unknown>,
  fetchImpl: FetchLike = fetch,
): Promise<T> {
  let response: Response;
  try {
    response = await fetchImpl(`${DEV_BRIDGE_URL}/api/invoke`, {
      method: "POST",
      cache: "no-store",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
  } catch {
    throw `Dev bridge unreachable on port ${DEV_BRIDGE_PORT}: start it and check ${DEV_BRIDGE_URL}/health`;
  }
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok) {
    const error = body && typeof body === "object" ? (body as { error?: unknown }).error : undefined;
    if (typeof error === "string" && error) throw error;
    throw response.statusText || "Dev bridge request failed";
  }
  return body as T;
}

/** Under an automation driver, how often each command was called (tests read it). */
function countForDriver(cmd: string): void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return;
  const scope = globalThis as { __ORVEL_CALLS__?: Record<string, number> };
  const calls = (scope.__ORVEL_CALLS__ ??= {});
  calls[cmd] = (calls[cmd] ?? 0) + 1;
}

/**
 * Calls a named native command. Resolves with its JSON reply; rejects with the
 * command's error text.
 */
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  scope?: Scope,
): Promise<T> {
  const shell = shellObject(scope);
  if (shell) {
    countForDriver(cmd);
    return shell.invoke(cmd, args) as Promise<T>;
  }
  if (import.meta.env.DEV) return devBridgeInvoke<T>(cmd, args);
  return Promise.reject("Not running inside the Orvel shell");
}

/** Subscribes to a named event from any window; resolves with an unsubscribe. */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  scope?: Scope,
): Promise<Unlisten> {
  const shell = shellObject(scope);
  if (!shell) return () => {};
  return shell.listen(event, handler as EventHandler);
}

/** Subscribes to events sent to this window only (the overlay's own road). */
export async function listenOwnWindow<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  scope?: Scope,
): Promise<Unlisten> {
  const shell = shellObject(scope);
  if (!shell) return () => {};
  return shell.listen(event, handler as EventHandler, { target: shell.windowLabel });
}

/** Sends a named event to every window. */
export async function emit(event: string, payload?: unknown, scope?: Scope): Promise<void> {
  const shell = shellObject(scope);
  if (!shell) return;
  await shell.emit(event, payload);
}

/** Collects unsubscribe functions and timers of a page so leaving it ends them. */
export class Subscriptions {
  private readonly unlisteners: Unlisten[] = [];
  private closed = false;

  async add(pending: Promise<Unlisten>): Promise<void> {
    const unlisten = await pending;
    if (this.closed) unlisten();
    else this.unlisteners.push(unlisten);
  }

  close(): void {
    this.closed = true;
    for (const unlisten of this.unlisteners.splice(0)) {
      try {
        unlisten();
      } catch {
        // An already-gone window cannot be unsubscribed from; nothing to do.
      }
    }
  }
}
