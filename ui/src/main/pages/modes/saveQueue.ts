// Coalesced saves: at most one save runs; edits made meanwhile replace a single
// pending copy per key, sent when the running save ends, so the last edit
// always reaches the native side and quick edits cost at most two calls.

export class SaveQueue<T> {
  private readonly pending = new Map<string, T>();
  private running: Promise<void> | null = null;
  private readonly waiters: (() => void)[] = [];

  constructor(
    private readonly send: (value: T) => Promise<void>,
    private readonly onError: (error: unknown) => void,
    private readonly onDrained: () => void,
  ) {}

  /** True while a save runs or waits. */
  get busy(): boolean {
    return this.running !== null || this.pending.size > 0;
  }

  hasPending(key: string): boolean {
    return this.pending.has(key);
  }

  push(key: string, value: T): void {
    this.pending.set(key, value);
    if (!this.running) this.running = this.drain();
  }

  /** Resolves once nothing runs or waits. */
  idle(): Promise<void> {
    if (!this.busy) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private async drain(): Promise<void> {
    while (this.pending.size > 0) {
      const [key, value] = this.pending.entries().next().value as [string, T];
      this.pending.delete(key);
      try {
        await this.send(value);
      } catch (e) {
        // A failed save does not hold back the next queued one.
        this.onError(e);
      }
    }
    this.running = null;
    this.onDrained();
    for (const resolve of this.waiters.splice(0)) resolve();
  }
}
