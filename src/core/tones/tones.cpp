#include "tones/tones.hpp"

#include <algorithm>

namespace rillo::tones {

namespace {

// Each leaning tone keeps the fingerprint's voice and only shifts the register.
const std::vector<Tone>& table() {
  static const std::vector<Tone> rows = {
      {models::ToneID("fingerprint"), "Match fingerprint (default)", ""},
      {models::ToneID("professional"), "Professional",
       "# Tone for this request\n"
       "\n"
       "Apply the communication fingerprint for voice and personality. For this generation, "
       "lean professional:\n"
       "- Use a clear, polished and respectful register.\n"
       "- Stay steady and substantive; avoid slang, hype and excessive casualness.\n"
       "- Do not contradict the fingerprint's core voice; adjust warmth and formality only "
       "where the fingerprint allows."},
      {models::ToneID("friendly"), "Friendly",
       "# Tone for this request\n"
       "\n"
       "Apply the communication fingerprint for voice and personality. For this generation, "
       "lean friendly:\n"
       "- Be warm, approachable and personable.\n"
       "- Sound like a helpful human, not a stiff template.\n"
       "- Do not contradict the fingerprint's core voice; keep the warmth within what the "
       "fingerprint supports."},
      {models::ToneID("direct"), "Direct",
       "# Tone for this request\n"
       "\n"
       "Apply the communication fingerprint for voice and personality. For this generation, "
       "lean direct:\n"
       "- Be concise and plain-spoken; get to the point quickly.\n"
       "- Keep hedging, filler and throat-clearing to a minimum.\n"
       "- Do not contradict the fingerprint's core voice; stay as brief as the fingerprint's "
       "style allows."},
  };
  return rows;
}

const Tone* find(const models::ToneID& id) {
  const auto& rows = table();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Tone& t) { return t.ID == id; });
  return it == rows.end() ? nullptr : &*it;
}

} // namespace

Result<Tone> Get(const models::ToneID& id) {
  if (const Tone* tone = find(id)) {
    return *tone;
  }
  return Fail("unknown tone: " + id.str(), ErrorKind::InvalidArgument);
}

Result<std::string> Instructions(const models::ToneID& id) {
  return Get(id).map([](const Tone& t) { return t.Instructions; });
}

bool IsActive(const models::ToneID& id) {
  return find(id) != nullptr;
}

models::ToneID Normalize(const models::ToneID& id) {
  return IsActive(id) ? id : models::ToneID(kDefaultTone);
}

std::vector<Tone> ListActive() {
  return table();
}

} // namespace rillo::tones
