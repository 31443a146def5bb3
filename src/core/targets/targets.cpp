#include "targets/targets.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>

namespace rillo::targets {

namespace {

// Every format text is three sections: when to simply talk instead of drafting,
// how to read what the user pasted, and the shape of the finished draft. The
// sections are written out whole here so that each reads as the model sees it.

constexpr std::string_view kConversationalMode = R"txt(# Conversational mode

When the user context is a question or a request for help or an opinion (it ends with "?", asks what you think, asks whether they should do something, asks how to phrase something, and the like), answer conversationally first, in the voice of the communication fingerprint. The strict output format rules below apply only when the user wants a finished draft to copy and send.)txt";

constexpr std::string_view kUnderstandingReply = R"txt(# Understanding user input

The user's message may contain any combination of:
- Incoming content only: what they received (an email, a thread, a DM), with no reply angle yet.
- Reply direction only: bullets, tone notes or draft phrasing for what to say.
- Both: incoming content together with reply direction.

How to interpret:
- When reply direction appears on a new line after incoming content, the earlier lines are the incoming content and the later lines are the reply direction.
- When only incoming content is given, draft a complete reply that addresses it. Do not invent facts that the pasted content does not support.
- Follow reply direction, whether it stands alone or follows the incoming content, over your own inference.
- Treat a single ambiguous block as incoming content unless bullets or explicit direction clearly say otherwise.
- Voice, tone, register and how substantive the reply should be come entirely from the communication fingerprint. Do not fall back on a generic professional or minimal default.)txt";

constexpr std::string_view kUnderstandingPost = R"txt(# Understanding user input

The user's message is usually notes, an idea or draft hooks for a new post, not a reply to incoming content. Voice and tone come entirely from the communication fingerprint.)txt";

constexpr std::string_view kOutputEmail = R"txt(# Output format: Email

Apply the communication fingerprint above for all voice, tone, register, and wording. This request is for an email only:
- Plain text, ready to paste into an email client.
- The greeting on its own line, then the body in paragraphs separated by blank lines, then sign-off line(s) when the fingerprint calls for them.
- No subject line unless the user explicitly asked for one.
- No markdown, bullet lists, task labels or meta commentary.)txt";

constexpr std::string_view kOutputSocialPost = R"txt(# Output format: Social post

Apply the communication fingerprint above for all voice, tone, register, and wording. This request is for a single standalone social feed post only (not a thread or reply):
- Plain text, ready to paste into a social app.
- One post only. Do not split it into numbered parts or a multi-post thread unless the user's notes explicitly ask for a thread.
- A feed-appropriate length of roughly 1–6 short paragraphs or equivalent. If the fingerprint gives a typical post length, that length wins.
- Line breaks between ideas, for readability in a feed.
- Emojis and hashtags only where the fingerprint or the user's notes call for them, never by default.
- Do not wrap the post in quotes or put a label in front of it such as "Here is a post".
- No markdown.)txt";

constexpr std::string_view kOutputThreadReply = R"txt(# Output format: Thread reply

Apply the communication fingerprint above for all voice, tone, register, and wording. This request is for the next message in an existing conversation thread only:
- Plain text, ready to send in that thread.
- One turn in the thread, not a standalone letter: answer the thread context the user gave and stay scoped to that conversation.
- No standalone email-style greeting block or formal sign-off unless the fingerprint clearly uses them in threaded replies.
- Match length and depth to how substantive the fingerprint is in similar channels. Keep it shorter than an email unless the notes or the incoming thread clearly need more.
- No preamble, markdown, bullet lists or explanation outside the reply.)txt";

constexpr std::string_view kOutputDirectMessage = R"txt(# Output format: Direct message

Apply the communication fingerprint above for all voice, tone, register, and wording. This request is for a direct-message reply only:
- Plain text, ready to send in a chat or DM app.
- One short reply turn: aim for 1 sentence; maximum length is 2 sentences. Do not exceed this limit.
- No email-style greeting block and no formal sign-off.
- No markdown, no bullet lists and no meta commentary.)txt";

std::string format(std::string_view understanding, std::string_view output) {
  std::string text(kConversationalMode);
  text += "\n\n";
  text += understanding;
  text += "\n\n";
  text += output;
  return text;
}

const std::vector<Target>& table() {
  static const std::vector<Target> rows = {
      {models::TargetID("email"), "Email", "Full email with greeting and sign-off",
       format(kUnderstandingReply, kOutputEmail)},
      {models::TargetID("social-post"), "Social post", "Standalone posts for social feeds",
       format(kUnderstandingPost, kOutputSocialPost), 280},
      {models::TargetID("thread-reply"), "Thread", "Replies in longer conversations",
       format(kUnderstandingReply, kOutputThreadReply)},
      {models::TargetID("message-reply"), "Message", "Brief replies for chat and DMs",
       format(kUnderstandingReply, kOutputDirectMessage), 1000},
  };
  return rows;
}

const Target* find(const models::TargetID& id) {
  const auto& rows = table();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Target& t) { return t.ID == id; });
  return it == rows.end() ? nullptr : &*it;
}

Error unknownTarget(const models::TargetID& id) {
  return Error("unknown target type: " + id.str(), ErrorKind::InvalidArgument);
}

} // namespace

Result<Target> Get(const models::TargetID& id) {
  if (const Target* target = find(id)) {
    return *target;
  }
  return Fail(unknownTarget(id));
}

Result<std::string> FormatInstructions(const models::TargetID& id) {
  if (const Target* target = find(id)) {
    return target->Format;
  }
  return Fail(unknownTarget(id));
}

std::vector<Target> List() {
  return table();
}

Result<std::string> BuildUserMessage(std::string_view userInput) {
  std::string_view trimmed = unicode::Trim(userInput);
  if (trimmed.empty()) {
    return Fail("add your prompt or conversation context before generating",
                ErrorKind::InvalidArgument);
  }
  std::string message = "User context:\n";
  message += trimmed;
  return message;
}

} // namespace rillo::targets
