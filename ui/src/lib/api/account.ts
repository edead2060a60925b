// Account commands.
import { invoke } from "../bridge";
import type { AppConfig } from "../types/settings";
import type { Account } from "../types/status";

export const getAccount = () => invoke<Account | null>("get_account");
/** A data URL (or null) of the signed-in user's avatar. */
export const getAccountAvatar = () => invoke<string | null>("get_account_avatar");

/** Opens the maker's sign-in page in the browser; the result comes as an event. */
export const beginSignIn = () => invoke<null>("begin_sign_in");
export const completeSignIn = (code: string) => invoke<unknown>("complete_sign_in", { code });
export const updateAccountProfile = (name: string | null) => invoke<unknown>("update_account_profile", { name });
/** The avatar as WebP bytes, sent as a list of numbers. */
export const uploadAccountAvatar = (bytes: number[]) => invoke<unknown>("upload_account_avatar", { bytes });
export const removeAccountAvatar = () => invoke<unknown>("remove_account_avatar");
/** Resolves with the settings record after the sign-out (secrets masked). */
export const signOut = () => invoke<AppConfig>("sign_out");
export const skipOnboardingWithDefaults = () => invoke<null>("skip_onboarding_with_defaults");
