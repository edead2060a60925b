#pragma once
// A reference to a provider and one of its models, as a mode or the global
// settings name their speech and language model.
#include <string>

namespace orvel::config {

struct ModeModelRef {
    std::string provider;  // empty or "inherit": follow the global choice
    std::string model_id;  // empty: the provider's default model

    // True when the trimmed provider is empty or "inherit" in any ASCII case;
    // the model id is not looked at.
    bool is_default() const;

    bool operator==(const ModeModelRef&) const = default;
};

// Provider "groq" with an empty model id: the global speech model when the
// settings name none.
ModeModelRef fallback_voice_ref();

}  // namespace orvel::config
