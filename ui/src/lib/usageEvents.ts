// Usage events the web interface posts to the account service itself, in the
// form the native sender uses: fire and forget, never retried, a failure only
// written to the console at debug level.
import { getAppVersion, getPlatform } from "./api/system";
import type { AppConfig } from "./types/settings";

const KNOWN_EVENTS = new Set([
  "app_loaded",
  "sync_pushed",
  "sync_pulled",
  "sync_failed",
  "stats_push_failed",
  "account_signed_in",
  "account_signed_out",
  "beta_session_started",
  "beta_log_uploaded",
  "beta_log_upload_failed",
]);

const LOG_PREFIX = "[first-party-telemetry]";

type Settings = Pick<
  AppConfig,
  "recipe_library_url" | "telemetry_forced" | "privacy" | "onboarding_complete" | "agreements_accepted"
>;

export interface UsageEventDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  appVersion: () => Promise<string>;
  platform: () => Promise<string>;
  console: Pick<Console, "warn" | "debug">;
}

const shellDeps = (): UsageEventDeps => ({
  fetch: (url, init) => fetch(url, init),
  appVersion: getAppVersion,
  platform: getPlatform,
  console,
});

/** Where an event goes, or null when the settings send none. */
export function usageEventUrl(settings: Settings | null | undefined): string | null {
  if (!settings) return null;
  // Nothing is sent before the user agreed to the terms in the first-run setup.
  if (settings.onboarding_complete !== true && settings.agreements_accepted !== true) return null;
  if (settings.privacy?.telemetry_enabled !== true && settings.telemetry_forced !== true) return null;
  const base = (settings.recipe_library_url ?? "").trim();
  return base ? `${base}/api/analytics/ingest` : null;
}

export class UsageEvents {
  private context: Promise<{ app_version: string | null; os: string | null }> | null = null;

  constructor(private readonly deps: UsageEventDeps = shellDeps()) {}

  /** Resolves once the event is handed over (or dropped); never rejects. */
  async post(name: string, data: unknown, settings: Settings | null | undefined): Promise<void> {
    const { console } = this.deps;
    if (!KNOWN_EVENTS.has(name)) {
      console.warn(`${LOG_PREFIX} rejected unknown event: ${name}`);
      return;
    }
    const url = usageEventUrl(settings);
    if (!url) return;
    // Version and platform are read once, before the first send.
    this.context ??= Promise.all([
      this.deps.appVersion().then(textOrNull, () => null),
      this.deps.platform().then(textOrNull, () => null),
    ]).then(([app_version, os]) => ({ app_version, os }));
    const { app_version, os } = await this.context;
    const body = JSON.stringify({ event_name: name, event_data: data, app_version, os });
    let sent: Promise<Response>;
    try {
      sent = this.deps.fetch(url, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body,
        // The page may be gone before the service answers.
        keepalive: true,
      });
    } catch (e) {
      console.debug(`${LOG_PREFIX} ${name} send threw:`, e);
      return;
    }
    sent.catch((e) => console.debug(`${LOG_PREFIX} ${name} send failed:`, e));
  }
}

const textOrNull = (v: unknown) => (typeof v === "string" && v ? v : null);

export const usageEvents = new UsageEvents();
