// What the last check of each stored provider key found, shared by the
// settings page, the onboarding and the frame's readiness. Kept for the
// window's life only: a stored key reads "not checked yet" until a check of
// that very key has answered in this run.
import type { KeyCheckKind, KeyCheckOutcome } from "../userErrors";
import { storedKeyOf } from "../providerKeys";
import type { AppConfig } from "../types/settings";

export type KeyCheckState = KeyCheckKind | "checking" | "unchecked";

export interface KeyCheck {
  kind: KeyCheckState;
  text: string;
}

interface Entry extends KeyCheck {
  /** The stored key (as the window sees it, masked) the check was about. */
  key: string;
}

class KeyChecks {
  private entries = $state<Record<string, Entry>>({});

  /** What is known of the key stored now; a key replaced since reads unchecked. */
  of(provider: string, stored: string): KeyCheck {
    const e = this.entries[provider];
    if (!stored) return { kind: "unchecked", text: "" };
    if (!e || e.key !== stored) return { kind: "unchecked", text: "" };
    return { kind: e.kind, text: e.text };
  }

  /** The state of the key the record holds for the provider. */
  forRecord(record: AppConfig | null | undefined, provider: string): KeyCheck {
    return this.of(provider, storedKeyOf(record, provider));
  }

  checking(provider: string, stored: string): void {
    this.entries = { ...this.entries, [provider]: { kind: "checking", text: "", key: stored } };
  }

  record(provider: string, stored: string, outcome: KeyCheckOutcome): void {
    if (!stored) return;
    this.entries = { ...this.entries, [provider]: { ...outcome, key: stored } };
  }

  forget(provider: string): void {
    const { [provider]: _gone, ...rest } = this.entries;
    this.entries = rest;
  }
}

export const keyChecks = new KeyChecks();
