// The browser sign-in shared by the account page and the onboarding: start
// it, wait for the browser, or link a pasted one-time code; the outcome comes
// back as "account-signed-in" or "account-sign-in-failed".
import * as account from "../../../lib/api/account";
import { onEvent, Subscriptions } from "../../../lib/api/events";
import { errorText } from "../../../lib/api/unavailable";
import { resolveLocale } from "../../../lib/i18n";
import { settingsState } from "../../../lib/state/settings.svelte";
import { SIGN_IN_FAILED_KEY, signInErrorText, signInFailureText } from "./logic";

const here = () => resolveLocale(settingsState.record?.ui_locale, navigator.language);

export type SignInPhase = "idle" | "opening" | "waiting" | "linking";

export class SignInFlow {
  phase = $state<SignInPhase>("idle");
  error = $state("");
  codeOpen = $state(false);
  code = $state("");
  private readonly subs = new Subscriptions();

  constructor(
    private readonly onSignedIn: () => void,
    private readonly onFailed: (text: string) => void = () => {},
  ) {}

  listen(): void {
    void this.subs.add(
      onEvent("account-signed-in", () => {
        this.phase = "idle";
        this.error = "";
        this.codeOpen = false;
        this.code = "";
        this.onSignedIn();
      }),
    );
    void this.subs.add(
      onEvent("account-sign-in-failed", (p) => {
        this.phase = "idle";
        this.error = signInFailureText(p, here());
        this.onFailed(this.error);
      }),
    );
  }

  stop(): void {
    this.subs.close();
  }

  get busy(): boolean {
    return this.phase === "opening" || this.phase === "linking";
  }

  /** Waiting for the browser or linking a code: the wizard holds still meanwhile. */
  get pending(): boolean {
    return this.phase !== "idle";
  }

  async begin(): Promise<void> {
    this.error = "";
    this.phase = "opening";
    try {
      await account.beginSignIn();
      this.phase = "waiting";
    } catch (e) {
      this.phase = "idle";
      this.error = signInErrorText(errorText(e), SIGN_IN_FAILED_KEY, here());
    }
  }

  cancel(): void {
    this.phase = "idle";
    this.codeOpen = false;
    this.code = "";
    this.error = "";
  }

  async submitCode(): Promise<void> {
    const code = this.code.trim();
    if (!code || this.phase === "linking") return;
    this.error = "";
    const before = this.phase;
    this.phase = "linking";
    try {
      await account.completeSignIn(code);
      // The signed-in event does the rest; a reply without it still ends the wait.
      if (this.phase === "linking") this.phase = "idle";
    } catch (e) {
      this.phase = before === "opening" ? "idle" : before;
      this.error = signInErrorText(errorText(e), SIGN_IN_FAILED_KEY, here());
      this.codeOpen = true;
    }
  }
}
