// Version, update checks and the update download.
import { invoke, listen, type EventHandler, type Unlisten } from "../bridge";

export interface UpdateCheckResult {
  version: string;
  notes: string | null;
  store_managed?: boolean;
}

/** [bytes so far, total or null, percent or null] */
export type UpdateProgress = [number, number | null, number | null];

export const checkForUpdates = () => invoke<UpdateCheckResult | string | null>("check_for_updates");
export const downloadAndInstallUpdate = (restart: boolean) =>
  invoke<null>("download_and_install_update", { restart });
export const onUpdateDownloadProgress = (handler: EventHandler<UpdateProgress>): Promise<Unlisten> =>
  listen<UpdateProgress>("update-download-progress", handler);
