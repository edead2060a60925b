#pragma once
// Bringing a settings record of an older format version (0 to 28) to the
// current one, one version step at a time, then re-establishing the built-in
// voice commands. Every step is a pure change of the record in memory and
// cannot fail; writing the result back is the configuration manager's.
// `now` is the RFC 3339 stamp every change of a run uses; the overloads
// without it read the clock once.
#include <cstdint>
#include <string_view>

#include "config/app_config.hpp"

namespace orvel::config {

// Runs steps `config_version` .. 28, each followed by the version bump and a
// "Migrated config from vN to vN+1" line, then the closing pass. A record
// that is already current only gets the closing pass.
AppConfig migrate_config(AppConfig config, std::string_view now);
AppConfig migrate_config(AppConfig config);

// One step: turns a record of `from_version` (0..28) into one of the next
// version; `config_version` itself is left to the driver. Other versions
// pass the record through unchanged.
AppConfig run_migration(AppConfig config, std::uint32_t from_version, std::string_view now);

// Replaces retired language models (global and per mode) by the catalog's
// successors; true when something changed. Providers and speech models are
// never touched.
bool remap_retired_profile_llms(AppConfig& config, std::string_view now);
bool remap_retired_profile_llms(AppConfig& config);

}  // namespace orvel::config
