// Named events of the native side, for pages (only api/ reaches the bridge).
import { emit, isInShell, listen, Subscriptions, type EventHandler, type Unlisten } from "../bridge";

export { isInShell, Subscriptions };
export type { Unlisten };

export function onEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const wrapped: EventHandler<T> = (e) => handler(e.payload);
  return listen<T>(event, wrapped);
}

export const emitEvent = (event: string, payload?: unknown) => emit(event, payload);
