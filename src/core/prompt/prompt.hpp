#pragma once
// The system prompt: the persona's fingerprint, the target's format text, the
// tone's text and the output rules, in that order. Pure; safe on any thread.

#include "errors/error.hpp"
#include "models/ids.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::prompt {

// The block that ends every system prompt.
std::string_view OutputRules();

// Nothing when the fingerprint is ready for drafting; otherwise "edit the
// default <name> template in Settings → Communication fingerprint" for the
// untouched template, or "add a <name> fingerprint in …" for a blank one
// (<name>: the persona name trimmed, or "persona"); both of kind NotReady.
Status ValidatePersonality(std::string_view fingerprint, std::string_view personaName);

// Fingerprint (trimmed), format text, tone text (not for "fingerprint"; an
// unknown tone counts as "fingerprint") and output rules, joined by blank lines.
// Fails with ValidatePersonality's error first, then "unknown target type: <id>".
Result<std::string> BuildSystemPrompt(std::string_view fingerprint, std::string_view personaName,
                                      const models::TargetID& target, const models::ToneID& tone);

// The longest instruction a refinement takes, in characters.
inline constexpr std::size_t kMaxInstruction = 2000;

// The refinements offered in one click: what the button says and what the
// provider is asked.
struct Refinement {
  std::string_view ID;
  std::string_view Label;
  std::string_view Instruction;
};
const std::vector<Refinement>& Refinements();

// The user's turn that asks for a change to the draft the model wrote: the
// instruction, and that the whole revised draft is the answer. Fails with
// "there is no draft to refine yet" for a blank draft, "say what to change in
// the draft" for a blank instruction, and "the instruction is too long: keep
// it under 2,000 characters" (all InvalidArgument).
Result<std::string> BuildRefineTurn(std::string_view previousDraft, std::string_view instruction);

} // namespace rillo::prompt
