// The log panel's data, shared by the Diagnostics and Advanced tabs: the
// running logger's state, the log text, and the polish capture status.
// A command this build lacks marks its part unavailable instead of failing.
import * as diag from "../../../lib/api/diagnostics";
import * as logs from "../../../lib/api/logs";
import { errorText, isUnavailable } from "../../../lib/api/unavailable";

export class LogsController {
  state = $state<logs.LoggingState | null>(null);
  stateUnavailable = $state(false);
  text = $state("");
  empty = $state<boolean | null>(null);
  logUnavailable = $state(false);
  logError = $state("");
  capture = $state<diag.PolishCaptureStatus | null>(null);
  captureUnavailable = $state(false);
  private gone = false;

  stop(): void {
    this.gone = true;
  }

  async loadState(): Promise<void> {
    try {
      const s = await logs.getLoggingState();
      if (this.gone) return;
      this.state = s && typeof s === "object" ? s : null;
      this.stateUnavailable = false;
    } catch (e) {
      if (!this.gone && isUnavailable(e)) this.stateUnavailable = true;
    }
  }

  async loadLog(): Promise<void> {
    const [empty, text] = await Promise.allSettled([logs.getAppLogEmpty(), logs.getAppLog()]);
    if (this.gone) return;
    const failure = [empty, text].find((r) => r.status === "rejected") as PromiseRejectedResult | undefined;
    if (failure && isUnavailable(failure.reason)) {
      this.logUnavailable = true;
      return;
    }
    this.logUnavailable = false;
    if (empty.status === "fulfilled") this.empty = empty.value === true;
    if (text.status === "fulfilled" && typeof text.value === "string") this.text = text.value;
    this.logError = failure ? errorText(failure.reason) : "";
  }

  async loadCapture(): Promise<void> {
    try {
      const c = await diag.getLlmPolishCaptureStatus();
      if (this.gone) return;
      this.capture = c && typeof c === "object" ? c : null;
      this.captureUnavailable = false;
    } catch (e) {
      if (!this.gone && isUnavailable(e)) this.captureUnavailable = true;
    }
  }
}
