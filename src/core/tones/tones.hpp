#pragma once
// The tone table: the one definition of tone ids, labels and the instruction
// text each adds to the system prompt. Pure; safe on any thread.

#include "errors/error.hpp"
#include "models/ids.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace rillo::tones {

struct Tone {
  models::ToneID ID;
  std::string Label;
  std::string Instructions; // empty for the default tone
};

inline constexpr std::string_view kDefaultTone = "fingerprint";

// The row whose id equals `id` exactly, or "unknown tone: <id>".
Result<Tone> Get(const models::ToneID& id);
// That row's instruction text, or the same error.
Result<std::string> Instructions(const models::ToneID& id);
// True when `id` names a row of the table.
bool IsActive(const models::ToneID& id);
// `id` when it names a row, else "fingerprint". Never fails.
models::ToneID Normalize(const models::ToneID& id);
// A copy of every row, in table order.
std::vector<Tone> ListActive();

} // namespace rillo::tones
