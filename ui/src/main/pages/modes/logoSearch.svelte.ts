// The brand-logo search of the mode editor: a search starts 280 ms after the
// last keystroke, and only the reply to the newest query is shown.
import { logoSearchSlugs, logoSearchUrl } from "./logic";

export const LOGO_SEARCH_DELAY_MS = 280;

export type LogoSearchStatus = "idle" | "searching" | "done" | "failed";

export interface LogoSearchDeps {
  fetch: (url: string) => Promise<Response>;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserDeps = (): LogoSearchDeps => ({
  fetch: (url) => fetch(url, { cache: "no-store" }),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
});

export class LogoSearch {
  query = $state("");
  status = $state<LogoSearchStatus>("idle");
  slugs = $state<string[]>([]);
  private timer: unknown = null;
  private generation = 0;

  constructor(
    private readonly base: () => string,
    private readonly deps: LogoSearchDeps = browserDeps(),
  ) {}

  /** A new query text: the search waits for typing to pause. */
  type(query: string): void {
    this.query = query;
    this.cancel();
    const generation = ++this.generation;
    if (!query.trim() || !this.base()) {
      this.status = "idle";
      this.slugs = [];
      return;
    }
    this.status = "searching";
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      void this.run(query.trim(), generation);
    }, LOGO_SEARCH_DELAY_MS);
  }

  stop(): void {
    this.cancel();
    this.generation++;
  }

  private cancel(): void {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }

  private async run(query: string, generation: number): Promise<void> {
    let slugs: string[] | null = null;
    try {
      const reply = await this.deps.fetch(logoSearchUrl(this.base(), query));
      if (reply.ok) slugs = logoSearchSlugs(await reply.json());
    } catch {
      slugs = null;
    }
    if (generation !== this.generation) return;
    this.slugs = slugs ?? [];
    this.status = slugs === null ? "failed" : "done";
  }
}
