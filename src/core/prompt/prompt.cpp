#include "prompt/prompt.hpp"

#include "errors/try.hpp"
#include "personality/persona.hpp"
#include "personality/profile.hpp"
#include "targets/targets.hpp"
#include "tones/tones.hpp"
#include "unicode/unicode.hpp"

namespace rillo::prompt {

namespace {

// Ends every system prompt, after the sections it refers to ("above").
constexpr std::string_view kOutputRules = R"txt(Important output rules:
- Voice, tone, register and wording come entirely from the communication fingerprint above.
- Read the user context in the user message and decide the intent:
  - Question or help mode: the user asks for an opinion, advice, clarification or feedback (for example the text ends with "?", asks "what do you think", "should I" or "how would you", or is clearly not content to paste and send). Answer conversationally in the fingerprint voice. You may explain, suggest alternatives or answer directly, and offer a draft only if that helps. Do not force a finished paste-ready block when a conversational answer is what was asked for.
  - Draft mode: the user gave content or direction to turn into sendable text. Return only the final text that the user can copy and paste.
- In draft mode: no explanation of your choices, no headings about the task, and no code fences around the answer.
- In draft mode: follow the output format section for this request exactly.)txt";

constexpr std::string_view kSettingsPage = "Settings → Communication fingerprint";

} // namespace

std::string_view OutputRules() {
  return kOutputRules;
}

Status ValidatePersonality(std::string_view fingerprint, std::string_view personaName) {
  if (personality::IsReady(fingerprint)) {
    return {};
  }
  const std::string name = personality::PersonaLabel(personaName);
  if (!unicode::IsBlank(fingerprint)) {
    return Fail("edit the default " + name + " template in " + std::string(kSettingsPage),
                ErrorKind::NotReady);
  }
  return Fail("add a " + name + " fingerprint in " + std::string(kSettingsPage),
              ErrorKind::NotReady);
}

Result<std::string> BuildSystemPrompt(std::string_view fingerprint, std::string_view personaName,
                                      const models::TargetID& target, const models::ToneID& tone) {
  RILLO_TRY(ValidatePersonality(fingerprint, personaName));
  auto format = RILLO_TRY(targets::FormatInstructions(target));
  // Normalize makes the lookup succeed; "fingerprint" has no text of its own.
  const std::string toneText = tones::Instructions(tones::Normalize(tone)).value_or("");

  std::string_view trimmed = unicode::Trim(fingerprint);
  std::string prompt;
  prompt.reserve(trimmed.size() + format.size() + toneText.size() + kOutputRules.size() + 8);
  prompt += trimmed;
  prompt += "\n\n";
  prompt += format;
  if (!unicode::IsBlank(toneText)) {
    prompt += "\n\n";
    prompt += toneText;
  }
  prompt += "\n\n";
  prompt += kOutputRules;
  return prompt;
}

const std::vector<Refinement>& Refinements() {
  static const std::vector<Refinement> list{
      {"shorter", "Shorter", "Make it shorter: keep what matters and cut the rest."},
      {"longer", "Longer", "Make it longer: add the detail a reader would want, without padding."},
      {"more-formal", "More formal", "Make it more formal."},
      {"more-casual", "More casual", "Make it more casual."},
      {"fix", "Fix spelling and grammar",
       "Fix spelling and grammar only; change nothing else, not even the wording."},
  };
  return list;
}

Result<std::string> BuildRefineTurn(std::string_view previousDraft, std::string_view instruction) {
  if (unicode::IsBlank(previousDraft)) {
    return Fail("there is no draft to refine yet", ErrorKind::InvalidArgument);
  }
  const std::string_view asked = unicode::Trim(instruction);
  if (asked.empty()) {
    return Fail("say what to change in the draft", ErrorKind::InvalidArgument);
  }
  if (unicode::CodePointCount(asked) > kMaxInstruction) {
    return Fail("the instruction is too long: keep it under 2,000 characters",
                ErrorKind::InvalidArgument);
  }
  return std::string(asked) +
         "\n\nChange only what this asks, keep everything else of the draft and its voice, and "
         "answer with the whole revised draft only.";
}

} // namespace rillo::prompt
