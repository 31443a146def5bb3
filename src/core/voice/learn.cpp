/*
 * Asks the active model provider to describe how a person writes. Learn measures the messages, has
 * BuildFingerprintPrompts turn measurements and messages into a system and a user prompt, sends
 * them through the configured adapter, and returns the cleaned reply together with the
 * measurements. All messages are measured, but the prompt holds only as many as fit
 * kMaxSampleBytes, so they must come most recent first.
 */
#include "voice/learn.hpp"

#include "config/store.hpp"
#include "errors/try.hpp"
#include "generateerrors/generateerrors.hpp"
#include "output/output.hpp"
#include "personality/profile.hpp"
#include "providers/adapter.hpp"

#include <algorithm>

namespace rillo::voice {

namespace {

// The template is appended straight after this text, so "The template:" and its blank line must
// stay at the end.
constexpr std::string_view kInstructions =
    R"(You write a communication fingerprint: a markdown description of how one person writes, which another model follows to draft new messages in their voice. You are given messages this person wrote (their own words only: quoted replies, forwarded mail and signatures were removed) and measurements a program took of them.

Write the fingerprint in the structure of the template below: the same title line and the same headings in the same order, with your description under each heading in place of the template's guidance. Leave out the template's opening paragraph.

Rules:
- Describe habits, not content: tone, vocabulary, greetings and sign-offs, punctuation, emoji, capitalisation, sentence and message length, formatting.
- Show each habit with a short example quoted word for word from the messages: a few words, at most one sentence.
- Treat the measurements as facts; do not contradict them.
- Copy no private facts into the fingerprint: no names of people or organisations, no email or postal addresses, phone numbers, account or order numbers, dates or amounts. Where an example would hold one, write a placeholder such as [name] or [number] instead.
- Under "Examples", give one or two short messages in this person's style, built from the messages with every private fact replaced.
- Answer with the fingerprint's markdown only.

The template:

)";

std::string kindLabel(samples::Kind kind) {
  switch (kind) {
  case samples::Kind::Mail:
    return "mail";
  case samples::Kind::Chat:
    return "short message";
  case samples::Kind::Unknown:
    // Leads to the neutral label below; having no default case lets compilers warn when a new kind
    // is not handled.
    break;
  }
  return "message";
}

// The longest start of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string_view cutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  std::size_t end = limit;
  // text[end] is the first byte left out; stepping back while it is a continuation byte keeps
  // characters whole. The result is empty if not even one fits.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

} // namespace

FingerprintPrompts BuildFingerprintPrompts(const std::vector<samples::Message>& messages,
                                           const Measurements& measured) {
  FingerprintPrompts prompts;
  prompts.System = std::string(kInstructions) + std::string(personality::DefaultTemplate());

  // The allowance holds each message with its heading, so that many short
  // messages cannot make the request larger than it says.
  std::string samplesText;
  for (const samples::Message& message : messages) {
    const std::string heading = "=== Message " + std::to_string(prompts.MessagesSent + 1) + " (" +
                                kindLabel(message.Kind) + ") ===\n";
    std::string_view text = message.Text;
    // The min keeps this unsigned subtraction from wrapping round to a huge number.
    const std::size_t room = kMaxSampleBytes - std::min(samplesText.size(), kMaxSampleBytes);
    // The 2 stands for the two newlines added after each text.
    if (heading.size() + text.size() + 2 > room) {
      // Stops at the first message that does not fit, even if a later, shorter one would, so those
      // sent are an unbroken run of the most recent, as CapNote says. Only the first message may
      // be cut: with a 25-byte heading it gets room less 27 bytes, and the second condition makes
      // sure that is at least one.
      if (prompts.MessagesSent > 0 || heading.size() + 2 >= room) {
        break;
      }
      // One message larger than the whole allowance still gives its start.
      text = cutAt(text, room - heading.size() - 2);
    }
    prompts.MessagesSent += 1;
    samplesText += heading;
    samplesText += text;
    samplesText += "\n\n";
  }
  auto total = static_cast<int>(messages.size());
  if (prompts.MessagesSent < total) {
    // The 60 KB is plain text here, so a change to kMaxSampleBytes needs one in this sentence too.
    prompts.CapNote = "Only the " + std::to_string(prompts.MessagesSent) + " most recent of your " +
                      std::to_string(total) + " messages are sent, to stay within 60 KB of text.";
  }

  prompts.User = "Measurements of the messages:\n";
  for (const std::string& sentence : Describe(measured)) {
    prompts.User += "- " + sentence + "\n";
  }
  if (!prompts.CapNote.empty()) {
    prompts.User += "\nThe measurements cover all " + std::to_string(total) +
                    " messages; below are the " + std::to_string(prompts.MessagesSent) +
                    " most recent.\n";
  }
  prompts.User += "\nThe messages, most recent first:\n\n" + samplesText;
  while (!prompts.User.empty() && prompts.User.back() == '\n') {
    prompts.User.pop_back();
  }
  return prompts;
}

Result<Learned> Learn(config::Store& configStore, const std::vector<samples::Message>& messages,
                      std::stop_token stop, const platform::http::Progress& progress) {
  // Refused before the configuration is read or a provider is called.
  if (messages.empty()) {
    return Fail("Give at least one message you wrote.", ErrorKind::Empty);
  }
  Learned learned;
  learned.Measured = Measure(messages);
  learned.Noticed = Describe(learned.Measured);
  FingerprintPrompts prompts = BuildFingerprintPrompts(messages, learned.Measured);
  learned.CapNote = prompts.CapNote;

  auto cfg = RILLO_TRY(configStore.Get());
  auto active = RILLO_TRY(providers::ResolveActive(cfg));
  const auto& settings = active.Settings;
  // A fingerprint is a document: cleaned like a mail, keeping its blank lines.
  const models::TargetID target("email");
  // The prompts are moved from here, so neither can be used afterwards.
  auto reply = active.Adapter->Generate(
      models::AdapterGenerateRequest{std::move(prompts.System), std::move(prompts.User),
                                     settings.APIKey, settings.Model, target.str(),
                                     settings.BaseURL},
      std::move(stop), progress);
  if (!reply) {
    // A failed request returns the error alone; the measurements taken above are not handed back.
    return Fail(generateerrors::FormatGenerateError(reply.error(), active.Info.Name));
  }
  learned.Fingerprint = output::Normalize(*reply, target);
  return learned;
}

} // namespace rillo::voice
