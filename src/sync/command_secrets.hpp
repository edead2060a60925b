#pragma once
// A webhook's header values carry its credentials (a bearer token, an API
// key): they travel sealed for the account, as the provider keys do, and are
// opened again on the device that pulls them.
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/voice_commands.hpp"

namespace orvel::sync {

// Every non-empty header value of the commands' webhooks sealed with the
// account's secret; a value sealed already stays as it is.
Result<void> seal_command_headers(std::vector<config::VoiceCommandItem>& commands,
                                  std::string_view secret);

// A pulled command's sealed header values opened with the secret, else with
// the second secret. One that opens with neither keeps the value `local` (the
// device's own command of that id) has for the header, or is dropped: a
// sealed text is never stored as a credential. Values that came in clear
// (from an older version) are taken as they are.
void open_command_headers(config::VoiceCommandItem& pulled, const config::VoiceCommandItem* local,
                          std::string_view secret, std::string_view second_secret);

}  // namespace orvel::sync
