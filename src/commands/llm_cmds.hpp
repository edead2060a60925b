#pragma once
// The settings window's language-model commands: the live model lists of a
// provider, the model test and a structured (JSON) answer. Every argument,
// the key included, comes with the call; none reads the settings.
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

runtime::Task<ipc::Answer> fetch_llm_models(ipc::Invocation call);
runtime::Task<ipc::Answer> fetch_stt_models(ipc::Invocation call);
runtime::Task<ipc::Answer> test_llm_model(ipc::Invocation call);
runtime::Task<ipc::Answer> generate_structured_data(ipc::Invocation call);
// One plain-text completion with the caller's provider, key, model and
// prompts; the answer text.
runtime::Task<ipc::Answer> complete_plain_text_command(ipc::Invocation call);

}  // namespace orvel::commands
