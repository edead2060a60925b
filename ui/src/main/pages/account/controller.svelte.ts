// The account page at run time: the account and its avatar, the sync status,
// the profile edits and the sync actions (one at a time), each followed by a
// reload of the account and the status.
import * as account from "../../../lib/api/account";
import * as settingsApi from "../../../lib/api/settings";
import { openUrl } from "../../../lib/api/system";
import { errorText, isUnavailable } from "../../../lib/api/unavailable";
import { resolveLocale, t } from "../../../lib/i18n";
import { settingsState } from "../../../lib/state/settings.svelte";
import type { Account, SyncStatus } from "../../../lib/types/status";
import { signedIn } from "../../frame/logic";
import { processAvatar, type AvatarDeps, BROWSER_DEPS } from "./avatar";
import {
  checkDisplayName,
  credentialCheckText,
  nameSavedText,
  signInErrorText,
  summaryHasData,
  turnOnAsksSummary,
} from "./logic";
import { restoreDialog } from "./restore.svelte";
import { SignInFlow } from "./signIn.svelte";

/** The credential refusals of the native side, as the card shows them. */
const CREDENTIAL_ERRORS: Record<string, string> = {
  invalid_account_token: "acct.cred_control",
  account_token_too_long: "acct.cred_too_long",
  empty_account_token: "acct.cred_empty",
};

const here = () => resolveLocale(settingsState.record?.ui_locale, navigator.language);

export const CLOCK_MS = 60_000;

export class AccountPageController {
  loaded = $state(false);
  account = $state<Account | null>(null);
  avatar = $state<string | null>(null);
  accountError = $state("");
  sync = $state<SyncStatus | null>(null);
  syncError = $state("");
  /** The sync commands are not offered by this build (yet). */
  syncUnavailable = $state(false);
  name = $state("");
  profileMessage = $state("");
  profileError = $state("");
  syncMessage = $state("");
  syncActionError = $state("");
  action = $state<string | null>(null);
  now = $state(Date.now());
  /** The account service credential as typed; never the stored one, which the window sees masked. */
  credential = $state("");
  credentialCheck = $state<{ ok: boolean; text: string } | null>(null);
  credentialError = $state("");
  readonly signIn = new SignInFlow(() => void this.reloadAll());
  private clock: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly onSignedOut: () => void = () => {},
    private readonly avatarDeps: AvatarDeps = BROWSER_DEPS,
  ) {}

  get isSignedIn(): boolean {
    return signedIn(this.account);
  }

  async start(): Promise<void> {
    this.signIn.listen();
    this.clock = setInterval(() => (this.now = Date.now()), CLOCK_MS);
    await this.reloadAll();
    this.loaded = true;
  }

  stop(): void {
    this.signIn.stop();
    if (this.clock) clearInterval(this.clock);
    this.clock = null;
  }

  async reloadAll(): Promise<void> {
    try {
      settingsState.record = await settingsApi.getSettings();
    } catch (e) {
      console.warn("get_settings failed:", e);
    }
    await Promise.all([this.loadAccount(), this.loadSync()]);
  }

  async loadAccount(): Promise<void> {
    try {
      this.account = await account.getAccount();
      this.accountError = "";
    } catch (e) {
      // The previous account stays shown.
      this.accountError = signInErrorText(errorText(e), undefined, here());
      return;
    }
    this.name = typeof this.account?.name === "string" ? this.account.name : "";
    if (!this.isSignedIn) {
      this.avatar = null;
      return;
    }
    try {
      const a = await account.getAccountAvatar();
      this.avatar = typeof a === "string" && a ? a : null;
    } catch {
      this.avatar = null;
    }
  }

  async loadSync(): Promise<void> {
    try {
      this.sync = await settingsApi.getSyncStatus();
      this.syncError = "";
      this.syncUnavailable = false;
    } catch (e) {
      if (isUnavailable(e)) this.syncUnavailable = true;
      else this.syncError = errorText(e);
    }
  }

  async saveName(value = this.name): Promise<void> {
    const check = checkDisplayName(value, here());
    this.profileMessage = "";
    if (!check.ok) {
      this.profileError = check.error;
      return;
    }
    await this.profileAction("name", async () => {
      await account.updateAccountProfile(check.name);
      await this.loadAccount();
      return nameSavedText(check.name, here());
    });
  }

  useEmail(): Promise<void> {
    this.name = "";
    return this.saveName("");
  }

  async choosePhoto(file: File | undefined | null): Promise<void> {
    if (!file) return;
    this.profileMessage = "";
    this.profileError = "";
    await this.profileAction("photo", async () => {
      const result = await processAvatar(file, this.avatarDeps, here());
      if (!result.ok) throw result.error;
      await account.uploadAccountAvatar(Array.from(result.bytes));
      await this.loadAccount();
      return t(here(), "acct.photo_updated");
    });
  }

  removePhoto(): Promise<void> {
    return this.profileAction("photo-remove", async () => {
      await account.removeAccountAvatar();
      await this.loadAccount();
      return t(here(), "acct.photo_removed");
    });
  }

  async signOut(then?: () => Promise<void>): Promise<void> {
    await this.profileAction("sign-out", async () => {
      const record = await account.signOut();
      // The reply is the window form of the record (secrets masked): it is
      // shown, never written back, so a key saved meanwhile is not lost.
      if (record && typeof record === "object") settingsState.record = record;
      await this.loadAccount();
      this.onSignedOut();
      return "";
    });
    if (then) await then();
  }

  openAccountSettings(): void {
    const base = (settingsState.record?.recipe_library_url ?? "").replace(/\/+$/, "");
    if (base) void openUrl(`${base}/account`).catch((e) => (this.profileError = errorText(e)));
  }

  async toggleSync(): Promise<void> {
    await this.syncAction("toggle", async () => {
      if (this.sync?.enabled) {
        await settingsApi.disableSync();
        return t(here(), "acct.sync_disabled");
      }
      if (turnOnAsksSummary(settingsState.record)) {
        const summary = await settingsApi.getSyncSummary();
        if (summaryHasData(summary)) {
          restoreDialog.show(summary, true);
          const answer = await restoreDialog.answered();
          return answer === "cancelled" || answer === null ? "" : restoreDialog.message;
        }
      }
      await settingsApi.enableSync();
      await this.loadSync();
      return this.sync?.enabled ? t(here(), "acct.sync_enabled") : t(here(), "acct.sync_disabled");
    });
  }

  async togglePause(): Promise<void> {
    await this.syncAction("pause", async () => {
      const record = await settingsApi.updateSettings((r) => (r.sync_paused = !r.sync_paused));
      settingsState.record = record;
      return record.sync_paused ? t(here(), "acct.sync_paused") : t(here(), "acct.sync_resumed");
    });
  }

  syncNow(): Promise<void> {
    return this.syncAction("sync-now", async () => {
      await settingsApi.syncNow();
      return t(here(), "acct.sync_complete");
    });
  }

  resetCloud(): Promise<void> {
    return this.syncAction("reset", async () => {
      await settingsApi.resetSync();
      return t(here(), "acct.cloud_reset");
    });
  }

  /** Stores the typed credential, then checks it with the service. */
  async saveCredential(): Promise<void> {
    const typed = this.credential.trim();
    if (!typed || this.action) return;
    await this.credentialAction("credential-save", async () => {
      settingsState.record = await settingsApi.setAccountToken(typed);
      this.credential = "";
      await this.runCredentialCheck();
    });
  }

  forgetCredential(): Promise<void> {
    return this.credentialAction("credential-forget", async () => {
      settingsState.record = await settingsApi.setAccountToken("");
      this.credentialCheck = null;
    });
  }

  checkCredential(): Promise<void> {
    return this.credentialAction("credential-check", () => this.runCredentialCheck());
  }

  private async runCredentialCheck(): Promise<void> {
    try {
      this.credentialCheck = credentialCheckText({ summary: await settingsApi.getSyncSummary() }, here());
    } catch (e) {
      this.credentialCheck = credentialCheckText({ error: errorText(e) }, here());
    }
  }

  private async credentialAction(name: string, run: () => Promise<void>): Promise<void> {
    if (this.action) return;
    this.action = name;
    this.credentialError = "";
    try {
      await run();
    } catch (e) {
      const text = errorText(e);
      this.credentialError = Object.hasOwn(CREDENTIAL_ERRORS, text) ? t(here(), CREDENTIAL_ERRORS[text]) : text;
    } finally {
      this.action = null;
    }
  }

  private async profileAction(name: string, run: () => Promise<string>): Promise<void> {
    if (this.action) return;
    this.action = name;
    this.profileError = "";
    try {
      this.profileMessage = await run();
    } catch (e) {
      this.profileError = signInErrorText(errorText(e), undefined, here());
    } finally {
      this.action = null;
    }
  }

  private async syncAction(name: string, run: () => Promise<string>): Promise<void> {
    if (this.action) return;
    this.action = name;
    this.syncActionError = "";
    this.syncMessage = "";
    try {
      this.syncMessage = await run();
    } catch (e) {
      this.syncActionError = isUnavailable(e) ? t(here(), "acct.sync_not_in_build") : signInErrorText(errorText(e), undefined, here());
    } finally {
      this.action = null;
    }
    await Promise.all([this.loadAccount(), this.loadSync()]);
  }
}
