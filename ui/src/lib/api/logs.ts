// The application log and its settings' live state.
import { invoke } from "../bridge";

export interface LoggingState {
  enabled: boolean;
  level: string;
  max_records?: number;
  forced: boolean;
}

export const getAppLog = () => invoke<string>("get_app_log");
export const getAppLogEmpty = () => invoke<boolean>("get_app_log_empty");
export const getLoggingState = () => invoke<LoggingState>("get_logging_state");
export const saveLogToFile = () => invoke<null>("save_log_to_file");
export const saveLogsCsvToFile = () => invoke<null>("save_logs_csv_to_file");
