// Typed calls of the native language-model commands: a provider's live model
// lists, the model test and a structured (JSON) answer. The key travels with
// each call; failures reject with the command's error text.
import { invoke } from "../bridge";

export const fetchLlmModels = (provider: string, apiKey: string) =>
  invoke<string[]>("fetch_llm_models", { provider, apiKey });
export const fetchSttModels = (provider: string, apiKey: string) =>
  invoke<string[]>("fetch_stt_models", { provider, apiKey });
export const testLlmModel = (provider: string, apiKey: string, model: string) =>
  invoke<string>("test_llm_model", { provider, apiKey, model });
export const generateStructuredData = (
  provider: string,
  apiKey: string,
  model: string,
  systemPrompt: string,
  userText: string,
) => invoke<string>("generate_structured_data", { provider, apiKey, model, systemPrompt, userText });
