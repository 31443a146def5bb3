#include "personality/profile.hpp"

#include "unicode/unicode.hpp"

namespace rillo::personality {

namespace {

// The first thing a new user edits: each section says plainly what goes there.
constexpr std::string_view kDefaultTemplate =
    R"(# My Writing Voice

This file is your communication fingerprint for Tessaly Rillo: every draft follows what you write here. Replace the text under each heading below with your own details, then delete this paragraph.

## Tone

Describe how you usually sound in a sentence or two, for example warm, direct, or professional but friendly.

## Vocabulary

List words or phrases you often use, and words you prefer to avoid.

## Formatting preferences

- How you sign off emails (for example "Best, Sam", "Thanks!" or just your first name).
- Whether you use emojis, and if so which ones and how often.
- Your typical sentence length and paragraph style (short and punchy, or longer and detailed).

## Examples

Paste one or two short messages you wrote that sound like you.
)";

} // namespace

std::string_view DefaultTemplate() {
  return kDefaultTemplate;
}

bool IsReady(std::string_view text) {
  std::string_view trimmed = unicode::Trim(text);
  return !trimmed.empty() && trimmed != unicode::Trim(kDefaultTemplate);
}

} // namespace rillo::personality
