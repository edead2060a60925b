// A stand-in for the shell's injected object: commands answer from a table
// (an unknown name fails as the dispatcher's "Command <name> not found"),
// every call is kept, and a test can emit events to the listeners.
import { vi } from "vitest";
import type { ShellObject } from "../src/lib/bridge";

type Handler = (e: { event: string; payload: unknown }) => void;
export type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

export interface FakeShell {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Answers;
  emit: (event: string, payload: unknown) => void;
  held: () => number;
  named: (cmd: string) => Record<string, unknown>[];
  remove: () => void;
}

export function installShell(answers: Answers): FakeShell {
  const listeners = new Map<string, Set<Handler>>();
  const calls: FakeShell["calls"] = [];
  const shell: ShellObject = {
    windowLabel: "main",
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const answer = fake.answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(a);
    }),
    listen: vi.fn(async (event: string, handler: Handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    }),
    emit: vi.fn(async () => {}),
    emitTo: vi.fn(async () => {}),
  };
  (globalThis as { __ORVEL_SHELL__?: ShellObject }).__ORVEL_SHELL__ = shell;
  const fake: FakeShell = {
    calls,
    answers,
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    held: () => [...listeners.values()].reduce((n, s) => n + s.size, 0),
    named: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    remove: () => delete (globalThis as { __ORVEL_SHELL__?: unknown }).__ORVEL_SHELL__,
  };
  return fake;
}

/** Lets queued promise callbacks run. */
export async function settle(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
