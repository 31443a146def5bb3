#include "app/page_tables.hpp"

#include "history/store.hpp"
#include "personality/persona.hpp"
#include "prompt/prompt.hpp"
#include "targets/targets.hpp"
#include "tones/tones.hpp"
#include "version/version.hpp"

namespace rillo::app {

PageTables GetPageTables() {
  PageTables tables;
  tables.Version = std::string(version::Version);
  for (const auto& target : targets::List()) {
    tables.Targets.push_back({target.ID.str(), target.Label, target.Description,
                              static_cast<std::int64_t>(target.LengthHint)});
  }
  for (const auto& tone : tones::ListActive()) {
    tables.Tones.push_back({tone.ID.str(), tone.Label});
  }
  tables.DefaultTone = std::string(tones::kDefaultTone);
  tables.PersonaNameLimit = static_cast<std::int64_t>(personality::kMaxPersonaNameLength);
  tables.PersonaSlots = static_cast<std::int64_t>(personality::kMaxPersonas);
  tables.UnknownLabel = std::string(history::kUnknownLabel);
  for (const auto& refinement : prompt::Refinements()) {
    tables.Refinements.push_back({std::string(refinement.ID), std::string(refinement.Label),
                                  std::string(refinement.Instruction)});
  }
  tables.InstructionLimit = static_cast<std::int64_t>(prompt::kMaxInstruction);
  tables.SearchCharacterLimit = static_cast<std::int64_t>(history::kMaxSearchCharacters);
  tables.SearchWordLimit = static_cast<std::int64_t>(history::kMaxSearchWords);
  return tables;
}

} // namespace rillo::app
