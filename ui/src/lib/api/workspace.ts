// The workspace backup of the Advanced tab.
import { invoke } from "../bridge";

/** Entries per type. */
export interface WorkspaceCounts {
  note: number;
  task: number;
  snippet: number;
  history: number;
}

export const getWorkspaceExportCounts = () => invoke<WorkspaceCounts>("get_workspace_export_counts");
/** Asks where to save and writes the export; rejects with "Save cancelled" when the user backs out. */
export const saveWorkspaceExportToFile = (includeHistory: boolean) =>
  invoke<WorkspaceCounts>("save_workspace_export_to_file", { args: { includeHistory } });
