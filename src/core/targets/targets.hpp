#pragma once
// The target table: the one definition of the output formats a draft can take,
// with the format instructions each adds to the system prompt, and the user
// message built from what the user typed. Pure; safe on any thread.

#include "errors/error.hpp"
#include "models/ids.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::targets {

struct Target {
  models::TargetID ID;
  std::string Label;
  std::string Description;
  std::string Format; // markdown for the system prompt, no trailing newline
  // Characters (as the user perceives them) past which most places where such
  // a draft is posted cut it or refuse it; 0 where there is no common limit.
  std::size_t LengthHint = 0;
};

// The row whose id equals `id` exactly, or "unknown target type: <id>".
Result<Target> Get(const models::TargetID& id);
// That row's format text, or the same error.
Result<std::string> FormatInstructions(const models::TargetID& id);
// A copy of every row, in table order.
std::vector<Target> List();

// "User context:" and a line break before the trimmed input; a blank input
// fails with "add your prompt or conversation context before generating".
Result<std::string> BuildUserMessage(std::string_view userInput);

} // namespace rillo::targets
