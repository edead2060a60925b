// Account commands.
import { invoke } from "../bridge";
import type { Account } from "../types/status";

export const getAccount = () => invoke<Account | null>("get_account");
/** A data URL (or null) of the signed-in user's avatar. */
export const getAccountAvatar = () => invoke<string | null>("get_account_avatar");
