#pragma once
// Prompts that earlier releases shipped as the built-in modes' defaults. A
// stored prompt equal to one of them was never edited by the user, so the
// prompt migrations may replace it with the current built-in text.
#include <span>
#include <string_view>

namespace orvel::config::historical {

// First releases, replaced by the second prompt set and later.
extern const std::string_view kMessageV1;
extern const std::string_view kEmailV1;
extern const std::string_view kNotesV1;
extern const std::string_view kCodingRawV1;
extern const std::string_view kDocumentProseV1;
extern const std::string_view kCodingExpertV1;
extern const std::string_view kDocumentWriterV1;

// The role-style prompts of the third set.
extern const std::string_view kEmailWriterV1;
extern const std::string_view kNotesAssistantV1;
extern const std::string_view kMessageAssistantV1;
extern const std::string_view kDocumentTranscriberV3;
extern const std::string_view kCodingTranscriberV3;
extern const std::string_view kMessageWriterV4;

}  // namespace orvel::config::historical

namespace orvel::config {

// The defaults that earlier releases gave the mode with this id, oldest
// first; empty for ids that have none.
std::span<const std::string_view> historical_default_prompts(std::string_view mode_id);

}  // namespace orvel::config
