#pragma once
// How a message opens and closes: its greeting (after an addressee line such
// as "Anna," or "田中さん"), its sign-off, and the writer's name under it. A
// phrase counts when it is a common greeting or sign-off of one of many
// languages, or when it opens (closes) several of the writer's own messages.
// Names never stay in what is found: they become "[name]". Pure; a
// Phrasebook is safe to read from several threads once built.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::voice {

inline constexpr std::string_view kNamePlaceholder = "[name]";

struct Marker {
  // The phrase as written, without names or punctuation: "Hi", "Viele Grüße",
  // "x", "お疲れ様です"; "[name]" when the name alone opens or signs off.
  std::string Phrase;
  // The phrase with its punctuation and any name as [name]: "Hi [name],".
  std::string Form;
  // What the message says there, names and all: "Hi Anna,".
  std::string Written;
  friend bool operator==(const Marker&, const Marker&) = default;
};

struct Frame {
  std::optional<Marker> Greeting;
  std::optional<Marker> SignOff;
  bool NameBelow = false; // the writer's name on a line of its own at the end
  // The message without its greeting, sign-off and name lines, lines as they
  // were (blank lines kept between paragraphs).
  std::string Body;
};

class Phrasebook {
public:
  // The common greetings and sign-offs of many languages, plus `greetings`
  // and `signOffs` (phrases as Marker::Phrase holds them, in any case).
  explicit Phrasebook(const std::vector<std::string>& greetings = {},
                      const std::vector<std::string>& signOffs = {});

  // Adds the short opening and closing lines that recur across the writer's
  // messages: those of at least two messages and a third of them.
  void LearnRecurring(const std::vector<std::string_view>& messages);

  Frame Read(std::string_view message) const;

private:
  struct Lines;
  std::optional<Marker> greetingAt(std::string_view line, std::size_t& used) const;
  std::optional<Marker> cjkGreetingAfterName(std::string_view line, std::size_t& used) const;
  std::optional<Marker> signOffOf(std::string_view line) const;
  bool isNameLine(const Lines& lines, std::size_t index) const;

  std::vector<std::string> greetings_; // folded, longest first
  std::vector<std::string> signOffs_;
};

} // namespace rillo::voice
