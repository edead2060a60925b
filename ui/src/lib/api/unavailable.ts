// A command the native side does not offer (yet) answers "Command <name> not
// found"; callers show their unavailable state instead of an error.

export function isUnavailable(error: unknown): boolean {
  return typeof error === "string" && /^Command \S+ not found$/.test(error);
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
