#pragma once
// One-time replacements of built-in mode prompts that the user never edited
// (empty, or still a default an earlier release shipped) by the current
// built-in text. Each runs once, guarded by its marker in the record, and
// sets the marker whether or not it replaced anything. `now` stamps the
// changed modes; the overload without it reads the clock.
#include <string_view>

#include "config/app_config.hpp"

namespace orvel::config {

void migrate_builtin_prompts(AppConfig& config, std::string_view now);
void migrate_coding_document_prompts_transcribe(AppConfig& config, std::string_view now);
void migrate_builtin_prompts_v3(AppConfig& config, std::string_view now);
void migrate_builtin_prompts_v4(AppConfig& config, std::string_view now);
void migrate_builtin_prompts_v5(AppConfig& config, std::string_view now);
void migrate_builtin_prompts_v6(AppConfig& config, std::string_view now);
void migrate_builtin_prompts_v7(AppConfig& config, std::string_view now);
void migrate_builtin_prompts_v8(AppConfig& config, std::string_view now);

// All eight in their fixed order.
void run_builtin_prompt_migrations(AppConfig& config, std::string_view now);
void run_builtin_prompt_migrations(AppConfig& config);

// Whether some marker is still false, so that loading must write back.
bool prompt_migrations_pending(const AppConfig& config);

}  // namespace orvel::config
