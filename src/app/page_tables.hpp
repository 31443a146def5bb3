#pragma once
// What the page shows that the core defines: the version, the target and tone
// tables, the persona limits, the history's label for the unknown and its
// search limits, and the one-click refinements, read from the core's own
// tables so that the window never shows a copy that has drifted.

#include "jsonio/jsonio.hpp"

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace rillo::app {

struct PageTarget {
  std::string ID;
  std::string Label;
  std::string Description;
  std::int64_t LengthHint = 0; // characters past which the page warns; 0 for none
};

struct PageTone {
  std::string ID;
  std::string Label;
};

struct PageRefinement {
  std::string ID;
  std::string Label;
  std::string Instruction;
};

struct PageTables {
  std::string Version;
  std::vector<PageTarget> Targets;
  std::vector<PageTone> Tones;
  std::string DefaultTone;
  std::int64_t PersonaNameLimit = 0;
  std::int64_t PersonaSlots = 0;
  // What history rows show for a persona, provider or model they do not name.
  std::string UnknownLabel;
  std::vector<PageRefinement> Refinements;
  std::int64_t InstructionLimit = 0; // characters a refinement's instruction may have
  // How much of the history search's text is read.
  std::int64_t SearchCharacterLimit = 0;
  std::int64_t SearchWordLimit = 0;
};

// The tables as the core has them now. Never fails.
PageTables GetPageTables();

template <class Self, class Record>
concept PageRecordOf = std::same_as<std::remove_const_t<Self>, Record>;

template <class Self, class Visit>
requires PageRecordOf<Self, PageTarget>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, jsonio::Presence::Always);
  visit("label", r.Label, jsonio::Presence::Always);
  visit("description", r.Description, jsonio::Presence::Always);
  visit("lengthHint", r.LengthHint, jsonio::Presence::Always);
}

template <class Self, class Visit>
requires PageRecordOf<Self, PageTone>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, jsonio::Presence::Always);
  visit("label", r.Label, jsonio::Presence::Always);
}

template <class Self, class Visit>
requires PageRecordOf<Self, PageRefinement>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, jsonio::Presence::Always);
  visit("label", r.Label, jsonio::Presence::Always);
  visit("instruction", r.Instruction, jsonio::Presence::Always);
}

template <class Self, class Visit>
requires PageRecordOf<Self, PageTables>
void VisitFields(Self& r, Visit&& visit) {
  visit("version", r.Version, jsonio::Presence::Always);
  visit("targets", r.Targets, jsonio::Presence::Always);
  visit("tones", r.Tones, jsonio::Presence::Always);
  visit("defaultTone", r.DefaultTone, jsonio::Presence::Always);
  visit("personaNameLimit", r.PersonaNameLimit, jsonio::Presence::Always);
  visit("personaSlots", r.PersonaSlots, jsonio::Presence::Always);
  visit("unknownLabel", r.UnknownLabel, jsonio::Presence::Always);
  visit("refinements", r.Refinements, jsonio::Presence::Always);
  visit("instructionLimit", r.InstructionLimit, jsonio::Presence::Always);
  visit("searchCharacterLimit", r.SearchCharacterLimit, jsonio::Presence::Always);
  visit("searchWordLimit", r.SearchWordLimit, jsonio::Presence::Always);
}

} // namespace rillo::app
