#include "history/store.hpp"
#include "jsonio/jsonio.hpp"
#include "providers/catalog.hpp"
#include "targets/targets.hpp"
#include "tones/tones.hpp"

#include <chrono>
#include <cstdio>

namespace rillo::history {

namespace {

// "2026-05-28 20:26 UTC": the zone is named so that the file reads the same
// wherever it is opened.
std::string utcMinute(std::int64_t millis) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(millis)};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{floor<minutes>(at - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
  return text;
}

std::string orUnknown(const std::string& text) {
  return text.empty() ? "unknown" : text;
}

// A table's label for an id it knows; the id itself for one it no longer does.
std::string targetLabel(const std::string& id) {
  auto target = targets::Get(models::TargetID(id));
  return target ? target->Label : orUnknown(id);
}

std::string toneLabel(const std::string& id) {
  auto tone = tones::Get(models::ToneID(id));
  return tone ? tone->Label : orUnknown(id);
}

std::string providerLabel(const std::string& id) {
  auto provider = providers::GetProviderInfo(models::ProviderID(id));
  return provider ? provider->Name : orUnknown(id);
}

void appendBlock(std::string& out, std::string_view text) {
  out += text;
  if (text.empty() || text.back() != '\n') {
    out += '\n';
  }
}

std::string markdown(const std::vector<Entry>& drafts) {
  std::string out = "# Drafts\n";
  for (const Entry& e : drafts) {
    out += "\n## " + utcMinute(e.CreatedAt) + " · " + targetLabel(e.TargetID) + "\n\n";
    out += "- Tone: " + toneLabel(e.ToneID) + "\n";
    out += "- Persona: " + orUnknown(e.PersonaName) + "\n";
    out += "- Provider: " + providerLabel(e.ProviderID) + "\n";
    out += "- Model: " + orUnknown(e.Model) + "\n";
    if (e.Kept) {
      out += "- Kept\n";
    }
    out += "\n### Input\n\n";
    appendBlock(out, e.InputSnippet);
    out += "\n### Draft\n\n";
    appendBlock(out, e.OutputText);
  }
  return out;
}

} // namespace

std::string FormatExport(const std::vector<Entry>& drafts, ExportFormat format) {
  if (format == ExportFormat::Markdown) {
    return markdown(drafts);
  }
  jsonio::Json document = jsonio::Json::object();
  document["drafts"] = jsonio::Encode(drafts);
  return jsonio::Write(document) + "\n";
}

} // namespace rillo::history
