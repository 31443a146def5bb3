/*
 * Builds errors from failed provider replies and turns them into one sentence for the user. A
 * reply body goes through parseErrorMessage into HTTPError, which stores the text found as the
 * provider's message. HumanizeProviderError later picks the wording from the error's kind, then
 * from that message or, when there is none, from the status. The message is searched for JSON a
 * second time on the way, by ExtractAPIMessage, which accepts error objects the first reading
 * turns down. A wait read by ParseRetryAfter travels in the error and replaces the vague advice at
 * the end of the sentence. Nothing is kept between calls.
 */
#include "providers/httpclient/humanize.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace rillo::providers::httpclient {

namespace {

using jsonio::Json;

// Longest provider message shown to the user as it stands.
constexpr std::size_t kMaxShownMessage = 160;

// Error bodies are read as fixed shapes: a shape is read only when the whole
// text decodes into it, so a member of another JSON type makes it fail.
bool stringOrAbsent(const Json* member) {
  // Null counts as absent, so {"message": null} still fits its shape, while {"message": 5} makes
  // the whole shape fail.
  return member == nullptr || member->is_null() || member->is_string();
}

// A wrong type and an absent member both come out as an empty string, so the shape readers ask
// stringOrAbsent first to tell them apart.
std::string stringOf(const Json* member) {
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

bool objectOrNull(const Json& value) {
  return value.is_object() || value.is_null();
}

// {"error": <any>, "message": "..."}
struct Envelope {
  // Points into the JSON value given to readEnvelope, so that value must outlive the envelope;
  // parseErrorMessage keeps both in one scope.
  const Json* error = nullptr;
  std::string message;
};

std::optional<Envelope> readEnvelope(const Json& value) {
  if (!objectOrNull(value)) {
    return std::nullopt;
  }
  const Json* message = jsonio::Find(value, "message");
  if (!stringOrAbsent(message)) {
    return std::nullopt;
  }
  return Envelope{jsonio::Find(value, "error"), stringOf(message)};
}

// {"message": "...", "code": "..."}
std::optional<std::string> readErrorObject(const Json& value) {
  if (!objectOrNull(value)) {
    return std::nullopt;
  }
  const Json* message = jsonio::Find(value, "message");
  // The code is checked but not returned. A numeric one, as in {"message": "Bad model", "code":
  // 400}, rejects the object here; readNestedEnvelope does not look at the code and still reads
  // the message.
  if (!stringOrAbsent(message) || !stringOrAbsent(jsonio::Find(value, "code"))) {
    return std::nullopt;
  }
  return stringOf(message);
}

// {"error": {"message": "..."} or null, "type": "...", "message": "..."}
struct NestedEnvelope {
  std::optional<std::string> errorMessage; // empty when `error` is absent or null
  std::string message;
};

std::optional<NestedEnvelope> readNestedEnvelope(const Json& value) {
  if (!objectOrNull(value)) {
    return std::nullopt;
  }
  const Json* message = jsonio::Find(value, "message");
  if (!stringOrAbsent(message) || !stringOrAbsent(jsonio::Find(value, "type"))) {
    return std::nullopt;
  }
  NestedEnvelope out{std::nullopt, stringOf(message)};
  const Json* error = jsonio::Find(value, "error");
  // An absent or null error leaves errorMessage unset and the outer message usable; an error of
  // another type, such as a plain string, fails the whole shape.
  if (error != nullptr && !error->is_null()) {
    if (!error->is_object()) {
      return std::nullopt;
    }
    const Json* inner = jsonio::Find(*error, "message");
    if (!stringOrAbsent(inner)) {
      return std::nullopt;
    }
    out.errorMessage = stringOf(inner);
  }
  return out;
}

// The parser's error is dropped: for the callers, text that does not parse just means falling back
// to the text itself.
std::optional<Json> parse(std::string_view text) {
  auto parsed = jsonio::Parse(text);
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

// The comparison is case-sensitive, so the caller lowers the text first and the words must be
// written in lower case.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The size test has to come first: with a text shorter than the suffix the unsigned subtraction
// would wrap and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

// Goes by the first character without parsing, so JSON that was cut off halfway still counts and
// is kept out of the user's sentence.
bool looksLikeJSON(std::string_view text) {
  std::string_view trimmed = unicode::Trim(text);
  return !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[');
}

std::string parseErrorField(const Json* raw) {
  if (raw == nullptr || raw->is_null()) {
    return "";
  }
  if (raw->is_string()) {
    return std::string(unicode::Trim(raw->get<std::string>()));
  }
  if (auto message = readErrorObject(*raw); message && !message->empty()) {
    return *message;
  }
  return "";
}

// The order is the error member, then the outer message, then the trimmed body, then the status.
// JSON that holds no message therefore comes back as raw JSON: a body of {} gives "{}", which
// ExtractAPIMessage recognises as nothing found.
std::string parseErrorMessage(std::string_view body, long status) {
  if (auto json = parse(body)) {
    if (auto envelope = readEnvelope(*json)) {
      if (std::string fromError = parseErrorField(envelope->error); !fromError.empty()) {
        return fromError;
      }
      if (!envelope->message.empty()) {
        return envelope->message;
      }
    }
  }
  if (std::string_view trimmed = unicode::Trim(body); !trimmed.empty()) {
    return std::string(trimmed);
  }
  return "request failed with status " + std::to_string(status);
}

std::string ExtractAPIMessage(std::string_view text) {
  std::string_view trimmed = unicode::Trim(text);
  if (trimmed.empty()) {
    return "";
  }
  if (looksLikeJSON(trimmed)) {
    // The status 0 never shows: the trimmed text is not empty, so parseErrorMessage falls back to
    // that text before it reaches the status.
    std::string message = parseErrorMessage(trimmed, 0);
    // A result equal to the input means no message was found, and one that is itself JSON is no
    // use to the user; both go on to the second reading.
    if (!message.empty() && message != trimmed && !looksLikeJSON(message)) {
      return message;
    }
    // The second reading catches what the first refuses over its code: {"error": {"message": "Bad
    // model", "code": 400}} gives "Bad model" here.
    if (auto json = parse(trimmed)) {
      if (auto nested = readNestedEnvelope(*json)) {
        if (nested->errorMessage && !nested->errorMessage->empty()) {
          return *nested->errorMessage;
        }
        if (!nested->message.empty()) {
          return nested->message;
        }
      }
    }
  }
  return std::string(trimmed);
}

std::string ProviderAPILabel(std::string_view providerName) {
  std::string_view name = unicode::Trim(providerName);
  if (name.empty()) {
    return "API";
  }
  // The space belongs to the suffix, so a name that merely ends in the letters "api" still gets "
  // API" added.
  if (endsWith(unicode::ToLowerSimple(name), " api")) {
    return std::string(name);
  }
  return std::string(name) + " API";
}

Error HTTPError(long status, std::string_view body, std::optional<std::int64_t> retryAfter) {
  Error error(parseErrorMessage(body, status), ErrorKind::Http);
  error.SetReply(static_cast<int>(status), retryAfter);
  // For a blank body the message is the fallback with the status, which must not pass for the
  // provider's own words: sentenceFor then goes by the status instead.
  if (!unicode::IsBlank(body)) {
    error.SetProviderMessage(error.message());
  }
  return error;
}

Error ProviderError(std::string message) {
  Error error(std::move(message), ErrorKind::Http);
  // The text is read back from the error because the parameter has already been moved from.
  error.SetProviderMessage(error.message());
  return error;
}

// TooLong is not among these kinds, so a stream that ran out of its whole time gets its own
// sentence in sentenceFor instead of advice about the connection.
bool NoReply(const Error& error) {
  return error.Is(ErrorKind::Network) || error.Is(ErrorKind::Unreachable) ||
         error.Is(ErrorKind::TimedOut) || error.Is(ErrorKind::Canceled);
}

Error EmptyResponseError() {
  return Error(std::string(kEmptyResponse), ErrorKind::Empty);
}

Error UnreadableReplyError() {
  return Error(std::string(kUnreadableReply), ErrorKind::Parse);
}

namespace {

// Longer waits than this are not believed: the value is as good as malformed.
constexpr std::int64_t kMaxRetryAfter = 366LL * 24 * 3600;

// Digits alone, without sign or spaces. Four at most keep the value within 9999, so the int cannot
// overflow.
std::optional<int> number(std::string_view text) {
  if (text.empty() || text.size() > 4) {
    return std::nullopt;
  }
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

// Counts from 0 for "Jan" and matches the exact case; httpDate adds 1 before it calls
// daysFromCivil.
std::optional<int> monthIndex(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Runs of separators give no empty fields, so "Sun, 06" splits into "Sun" and "06", and the double
// space in an asctime date does no harm. The results are views into the text, which must outlive
// them.
std::vector<std::string_view> fields(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > start) {
      out.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // The year is taken to begin in March, which puts the leap day at its very end; January and
  // February therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Integer division rounds towards zero, so negative years are shifted by 399 to round down to
  // the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Months count from March as 0, and (153 * month + 2) / 5 gives the days before each: 0 for
  // March, 31 for April, 61 for May. For 6 November this is 245 + 6 - 1 = 250.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. 6
  // November 1994 gives 4 * 146097 + 144155 - 719468 = 9075.
  return era * 146097 + doe - 719468;
}

// An HTTP date in any of its three forms, as seconds since the epoch:
//   Sun, 06 Nov 1994 08:49:37 GMT    Sunday, 06-Nov-94 08:49:37 GMT    Sun Nov  6 08:49:37 1994
std::optional<std::int64_t> httpDate(std::string_view text) {
  auto parts = fields(text, " ,-");
  std::string_view day, month, year, clock;
  // The comma and the hyphen are separators too, so the first two forms split into the same six
  // fields and asctime, which has no zone, into five. The weekday is in the first field and is not
  // checked.
  if (parts.size() == 6 && parts[5] == "GMT") { // IMF-fixdate or RFC 850
    day = parts[1], month = parts[2], year = parts[3], clock = parts[4];
  } else if (parts.size() == 5) { // asctime
    month = parts[1], day = parts[2], clock = parts[3], year = parts[4];
  } else {
    return std::nullopt;
  }
  auto d = number(day);
  auto m = monthIndex(month);
  auto y = number(year);
  auto hms = fields(clock, ":");
  if (!d || !m || !y || hms.size() != 3 || hms[0].size() != 2 || hms[1].size() != 2 ||
      hms[2].size() != 2) {
    return std::nullopt;
  }
  auto h = number(hms[0]);
  auto mi = number(hms[1]);
  auto se = number(hms[2]);
  // The missing values are ruled out first, since the comparisons after them read the optionals.
  // Second 60 is let through for a leap second.
  if (!h || !mi || !se || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) {
    return std::nullopt;
  }
  int fullYear = *y;
  if (year.size() == 2) { // RFC 850: a two-digit year is taken within 50 years of now
    // Years below 70 fall in the 2000s and the others in the 1900s: 94 gives 1994, 69 gives 2069.
    fullYear += fullYear < 70 ? 2000 : 1900;
  } else if (year.size() != 4) {
    return std::nullopt;
  }
  // For 6 November 1994, 08:49:37 this is 9075 * 86400 + 31777 = 784111777.
  return daysFromCivil(fullYear, *m + 1, *d) * 86400 + *h * 3600 + *mi * 60 + *se;
}

std::string countOf(std::int64_t n, std::string_view unit) {
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

} // namespace

std::optional<std::int64_t> ParseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  std::string_view text = unicode::Trim(value);
  if (text.empty()) {
    return std::nullopt;
  }
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    // Nine digits always fit, so stoll below cannot overflow or throw; the limit on the wait is
    // applied to the number after that.
    if (text.size() > 9) {
      return std::nullopt;
    }
    std::int64_t seconds = std::stoll(std::string(text));
    return seconds <= kMaxRetryAfter ? std::optional(seconds) : std::nullopt;
  }
  auto when = httpDate(text);
  if (!when) {
    return std::nullopt;
  }
  const std::int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The date becomes a wait relative to `now`: one 90 seconds ahead gives 90, one already past
  // gives 0 instead of a negative wait.
  const std::int64_t wait = std::max<std::int64_t>(0, *when - nowSeconds);
  return wait <= kMaxRetryAfter ? std::optional(wait) : std::nullopt;
}

std::string TryAgainIn(std::int64_t seconds) {
  if (seconds < 120) {
    return "Try again in " + countOf(seconds, "second") + ".";
  }
  if (seconds < 2 * 3600) {
    // Rounded up so that the user is not sent back too early: 121 seconds give 3 minutes, and 7201
    // seconds give 3 hours below.
    return "Try again in " + countOf((seconds + 59) / 60, "minute") + ".";
  }
  return "Try again in " + countOf((seconds + 3599) / 3600, "hour") + ".";
}

namespace {

std::string keyRefused(const std::string& label) {
  return label + " rejected the API key. Update it in Settings → AI model.";
}

// The second sentence here and in unavailable is cut off by HumanizeProviderError, which looks for
// it word for word; a change to either must be made there as well.
std::string rateLimited(const std::string& label) {
  return label + " rate limit reached. Wait a moment and try again.";
}

std::string unavailable(const std::string& label) {
  return label + " is temporarily unavailable. Try again in a few minutes.";
}

// A message as it stands when it is short and not JSON.
std::string shownAsItStands(const std::string& extracted, const std::string& label) {
  // The length is counted in bytes, so text outside ASCII reaches the limit with fewer characters.
  // A message of exactly 160 bytes is still shown.
  if (!extracted.empty() && !looksLikeJSON(extracted) && extracted.size() <= kMaxShownMessage) {
    return label + ": " + extracted;
  }
  return "Cannot reach " + label + " right now.";
}

// A failed reply that said nothing: its status alone.
std::string silentReply(int status, const std::string& label) {
  // Words the common statuses as HumanizeProviderMessage does for messages that name the same
  // trouble, so a silent 429 and one that says "rate limit" read alike.
  switch (status) {
  case 401:
  case 403:
    return keyRefused(label);
  case 429:
    return rateLimited(label);
  case 500:
  case 502:
  case 503:
  case 504:
    return unavailable(label);
  default:
    return label + ": request failed with status " + std::to_string(status);
  }
}

std::string sentenceFor(const Error& error, std::string_view providerName) {
  const std::string label = ProviderAPILabel(providerName);
  if (error.Is(ErrorKind::TooLong)) {
    return label + " took too long to reply. Try again, or ask for something shorter.";
  }
  if (NoReply(error)) {
    return "Cannot reach " + label + ". Check your internet connection.";
  }
  if (const Error* failed = error.Find(ErrorKind::Http)) {
    // The provider's own words go before the status. An HTTP error with neither, such as a stream
    // event with a blank message, falls through to the error's own text.
    if (std::string_view said = failed->providerMessage(); !unicode::IsBlank(said)) {
      return HumanizeProviderMessage(said, providerName);
    }
    if (failed->httpStatus() != 0) {
      return silentReply(failed->httpStatus(), label);
    }
  }
  if (unicode::IsBlank(error.message())) {
    return "Cannot reach " + label + " right now.";
  }
  // Our own words are shown, never searched for a provider's.
  return shownAsItStands(ExtractAPIMessage(error.message()), label);
}

} // namespace

std::string HumanizeProviderError(const Error& error, std::string_view providerName) {
  std::string sentence = sentenceFor(error, providerName);
  const int status = error.httpStatus();
  const auto wait = error.retryAfter();
  // A wait of 0, which a date already past gives, leaves the vague wording in place rather than
  // saying "0 seconds".
  if ((status != 429 && status != 503) || !wait || *wait <= 0) {
    return sentence;
  }
  // The leading space is part of each ending, so cutting it leaves no double space: "... rate
  // limit reached. Wait a moment and try again." with a wait of 30 becomes "... rate limit
  // reached. Try again in 30 seconds." A sentence with another ending keeps all its words and gets
  // the wait added.
  for (std::string_view vague : {" Wait a moment and try again.", " Try again in a few minutes."}) {
    if (sentence.size() > vague.size() &&
        std::string_view(sentence).substr(sentence.size() - vague.size()) == vague) {
      sentence.resize(sentence.size() - vague.size());
      break;
    }
  }
  return sentence + " " + TryAgainIn(*wait);
}

std::optional<std::string> OwnServerSentence(const Error& error, const OwnAddress& where) {
  const std::string at(where.address);
  if (error.Is(ErrorKind::Unreachable)) {
    return "Nothing answered at " + at + ". Is your model server running?";
  }
  if (error.Is(ErrorKind::TimedOut)) {
    return "The server at " + at + " did not answer in time. Is it still loading the model?";
  }
  // The kinds for a missing answer are dealt with above, so the status is looked at when neither
  // applies. A 429 or 503 without a positive wait leaves the switch and normally ends with no
  // sentence, which leaves the wording to the caller.
  switch (error.httpStatus()) {
  case 401:
  case 403:
    return where.keySent ? "The server at " + at + " refused the API key."
                         : "The server at " + at + " asks for an API key.";
  case 404:
    return at + " has no " + std::string(where.path) + ": check the address.";
  case 429:
  case 503:
    if (auto wait = error.retryAfter(); wait && *wait > 0) {
      return "The server at " + at + " is busy. " + TryAgainIn(*wait);
    }
    break;
  default:
    break;
  }
  if (error.kind() == ErrorKind::Empty) {
    return "The server at " + at + " returned an empty response.";
  }
  if (error.kind() == ErrorKind::Parse) {
    return "The reply from " + at + " could not be read: check the address.";
  }
  return std::nullopt;
}

std::string HumanizeProviderMessage(std::string_view message, std::string_view providerName) {
  const std::string label = ProviderAPILabel(providerName);
  if (unicode::IsBlank(message)) {
    return "Cannot reach " + label + " right now.";
  }
  // The message is taken out before the search, so once one is found the words and numbers in the
  // JSON around it cannot decide the sentence.
  const std::string extracted = ExtractAPIMessage(message);
  const std::string lower = unicode::ToLowerSimple(extracted);
  // Plain substring tests, in this order: a key problem outranks a rate limit,
  // and both outrank a server fault.
  if (containsAny(lower, {"unauthorized", "invalid api key", "incorrect api key", "authentication",
                          "permission", "forbidden", "401", "403"})) {
    return keyRefused(label);
  }
  if (containsAny(lower, {"429", "rate limit", "too many requests"})) {
    return rateLimited(label);
  }
  if (containsAny(lower, {"500", "502", "503", "504", "server error", "overloaded", "capacity"})) {
    return unavailable(label);
  }
  return shownAsItStands(extracted, label);
}

Result<std::string> ExtractAssistantText(std::string_view text, std::string_view providerName) {
  std::string_view trimmed = unicode::Trim(text);
  if (trimmed.empty()) {
    return Fail(std::string(providerName) + " returned an empty response", ErrorKind::Empty);
  }
  return std::string(trimmed);
}

} // namespace rillo::providers::httpclient
