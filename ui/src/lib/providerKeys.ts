// Where a provider's key sits in the settings record the window sees.
import type { AppConfig } from "./types/settings";

type Obj = Record<string, unknown>;

/** The key stored for a provider as the window sees it; "" when none. */
export function storedKeyOf(record: AppConfig | null | undefined, provider: string): string {
  const own = (record?.provider_keys as Obj | undefined)?.[provider];
  if (typeof own === "string" && own.trim()) return own;
  const legacy = ((record?.stt_config as Obj | undefined)?.api_keys as Obj | undefined)?.[provider];
  return typeof legacy === "string" && legacy.trim() ? legacy : "";
}
