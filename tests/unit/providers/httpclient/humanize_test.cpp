/*
 * Checks the functions that turn a provider's failure into one sentence for the user, and the
 * parsers they rest on. A raw reply body goes through the JSON helpers to find the provider's own
 * words, and HTTPError packs these with the status and the wait. HumanizeProviderError and
 * OwnServerSentence then choose the wording from the error's kind, status, words and wait. Most
 * tests are tables of input and exact output, so a change of a single character in a sentence
 * shows up here. Nothing touches the network or the real clock: errors are built by hand and the
 * time is a constant.
 */
#include "providers/httpclient/humanize.hpp"

#include <gtest/gtest.h>

namespace rillo::providers::httpclient {
namespace {

// The name is trimmed first, then " API" is added unless the name already ends in that word in any
// letter case. The word has to stand apart: "Custom aPI" stays as it is, while "MyAPI" and a lone
// "api" both gain the suffix. A blank name, even one made of the wide space U+3000, gives just
// "API" with no leading space.
TEST(ProviderAPILabel, AddsAPIUnlessTheNameEndsWithIt) {
  struct Row {
    const char* name;
    const char* label;
  } rows[] = {
      {"OpenAI", "OpenAI API"},
      {"  Anthropic \n", "Anthropic API"},
      {"Custom Api", "Custom Api"},
      {" Gateway API ", "Gateway API"},
      {"Custom aPI", "Custom aPI"},
      {"MyAPI", "MyAPI API"},
      {"", "API"},
      {"   ", "API"},
      {"\u3000", "API"},
      {"api", "api API"},
  };
  for (const auto& row : rows) {
    // The brackets make a blank or padded name visible in the failure output.
    EXPECT_EQ(ProviderAPILabel(row.name), row.label) << "[" << row.name << "]";
  }
}

// Pins the order in which the rules are tried. Blank text gives the general sentence; then come
// the key, rate and server sentences, each found by a word or number in the text. What is left is
// shown after the provider's label, unless it looks like JSON or is longer than 160 bytes.
// Matching ignores letter case and word borders: "abc4019f" contains 401 and so gets the key
// sentence. When adding a keyword, check it against the rows that mix several.
TEST(HumanizeProviderMessage, RulesInOrder) {
  // The two strings sit on either side of the limit: 160 bytes are still shown, 161 fall back to
  // the general sentence.
  const std::string s160(160, 'x');
  const std::string s161(161, 'x');
  struct Row {
    // An owning string, because some rows are built at run time from s160 and s161.
    std::string message;
    const char* provider;
    std::string sentence;
  } rows[] = {
      {"", "OpenAI", "Cannot reach OpenAI API right now."},
      {" \n\t", "OpenAI", "Cannot reach OpenAI API right now."},
      // A provider's words are never taken for a lost connection.
      {"NETWORK_ERROR", "OpenAI", "OpenAI API: NETWORK_ERROR"},
      {"network_error", "xAI", "xAI API: network_error"},
      // An authentication word beats a rate word, which beats a server word.
      {"429 Too Many Requests: unauthorized (503)", "Kimi",
       "Kimi API rejected the API key. Update it in Settings → AI model."},
      {"rate limit hit; upstream 503", "Kimi",
       "Kimi API rate limit reached. Wait a moment and try again."},
      {"Service at CAPACITY", "Kimi",
       "Kimi API is temporarily unavailable. Try again in a few minutes."},
      {"Forbidden", "Qwen", "Qwen API rejected the API key. Update it in Settings → AI model."},
      {"request id abc4019f", "Qwen",
       "Qwen API rejected the API key. Update it in Settings → AI model."},
      {"Internal Server Error", "Qwen",
       "Qwen API is temporarily unavailable. Try again in a few minutes."},
      {"request failed with status 404", "OpenAI", "OpenAI API: request failed with status 404"},
      {"request failed with status 502", "OpenAI",
       "OpenAI API is temporarily unavailable. Try again in a few minutes."},
      {"request failed with status 429", "OpenAI",
       "OpenAI API rate limit reached. Wait a moment and try again."},
      // Shown as it stands up to 160 bytes, in its own letter case.
      {s160, "DeepSeek", "DeepSeek API: " + s160},
      {s161, "DeepSeek", "Cannot reach DeepSeek API right now."},
      {"  Model Not Exist  ", "DeepSeek", "DeepSeek API: Model Not Exist"},
      {"{not json", "DeepSeek", "Cannot reach DeepSeek API right now."},
      {"[1, 2]", "DeepSeek", "Cannot reach DeepSeek API right now."},
      {"{}", "DeepSeek", "Cannot reach DeepSeek API right now."},
      {R"({"error":"quota used up"})", "Gateway API", "Gateway API: quota used up"},
      {R"({"error":{"message":"Bad model","code":"x"}})", "", "API: Bad model"},
      // A numeric code spoils the error-object shape; the nested envelope still finds it.
      {R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
       "Google", "Google API: API key not valid. Please pass a valid API key."},
      {"the provider returned an empty response", "Anthropic",
       "Anthropic API: the provider returned an empty response"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HumanizeProviderMessage(row.message, row.provider), row.sentence)
        << "[" << row.message << "]";
  }
}

// The limit applies to the size of the UTF-8 text, not to the letters a reader would count.
TEST(HumanizeProviderMessage, LengthIsCountedInBytes) {
  // 80 two-byte characters are 160 bytes; one more letter makes 161.
  std::string accents;
  for (int i = 0; i < 80; ++i) {
    accents += "é";
  }
  // Exactly at the limit, so the text is shown whole and no character is split.
  EXPECT_EQ(HumanizeProviderMessage(accents, "OpenAI"), "OpenAI API: " + accents);
  // Only 81 characters, so a limit counted in characters would still show this text and the check
  // would fail.
  EXPECT_EQ(HumanizeProviderMessage(accents + "e", "OpenAI"), "Cannot reach OpenAI API right now.");
}

// The search goes from the strictest shape to the loosest. An "error" that is a string or a
// well-formed object comes first, a top-level "message" also counts, and an error object with a
// numeric code is still read through the nested shape. Keys match in any letter case. If none of
// these yields text, the whole trimmed input comes back, so a caller gets an empty string only for
// blank input. A list, text after the closing brace, a numeric "type" at the top level, or an
// "error" string that itself holds JSON all end in that last case.
TEST(ExtractAPIMessage, FindsTheProvidersOwnMessage) {
  struct Row {
    const char* text;
    // For JSON without a usable message this is the input itself, trimmed but otherwise unchanged.
    const char* message;
  } rows[] = {
      {"", ""},
      {"  \n ", ""},
      {"  plain words  ", "plain words"},
      {R"({"error":{"message":"m1","type":"t"}})", "m1"},
      {R"({"error":"  m2  "})", "m2"},
      {R"({"message":"m3"})", "m3"},
      {R"({"ERROR":{"MESSAGE":"m4"}})", "m4"},
      {R"({"error":null,"message":"m5"})", "m5"},
      {R"({"error":42,"message":"m6"})", "m6"},
      {R"({"error":{"message":"m7","code":400}})", "m7"},
      {R"({"error":{"message":"","code":400},"message":"m8"})", "m8"},
      // The message of the nested shape is not trimmed.
      {R"({"error":{"message":" m9 ","code":1}})", " m9 "},
      // Nothing of the right types: the whole trimmed text.
      {R"( {"error":{"message":5}} )", R"({"error":{"message":5}})"},
      {R"({"type":5,"error":{"message":"m","code":1}})",
       R"({"type":5,"error":{"message":"m","code":1}})"},
      {R"({"message":7})", R"({"message":7})"},
      {R"({"error":"{\"inner\":1}"})", R"({"error":"{\"inner\":1}"})"},
      {R"([{"message":"m"}])", R"([{"message":"m"}])"},
      {R"({"error":{"message":"m"}} trailing)", R"({"error":{"message":"m"}} trailing)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ExtractAPIMessage(row.text), row.message) << row.text;
  }
}

// Each source is used only if the one before it gave no text: "error", top-level "message", the
// trimmed body, then a sentence made from the status. Unlike ExtractAPIMessage, there is no second
// look inside an error object with a numeric code: {"message":"e","code":401} gives the whole
// body, not "e". The word null is a body like any other and is returned as text.
TEST(ParseErrorMessage, ErrorThenMessageThenBodyThenStatus) {
  struct Row {
    std::string body;
    // Shows in the result only when the body is blank: an empty body with 429 gives "request
    // failed with status 429".
    long status;
    std::string message;
  } rows[] = {
      {R"({"error":{"message":"e","code":"c"},"message":"top"})", 400, "e"},
      {R"({"error":{"message":"","code":"c"},"message":"top"})", 400, "top"},
      {R"({"error":"  ","message":"top"})", 400, "top"},
      {R"({"error":{"message":"e","code":401}})", 401, R"({"error":{"message":"e","code":401}})"},
      {"null", 500, "null"},
      {"  <html>oops</html>\n", 502, "<html>oops</html>"},
      {"", 429, "request failed with status 429"},
      {" \r\n ", 404, "request failed with status 404"},
      {R"({"message":5})", 400, R"({"message":5})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parseErrorMessage(row.body, row.status), row.message) << row.body;
  }
}

// The argument is a pointer so that an absent member can be told to the function as nullptr; JSON
// null gives the same empty result. A string is trimmed. An object must have a string "message",
// and its "code" must be a string if present: a code of 7 rejects the object even though its
// message is fine. Other JSON types give an empty string, which tells the caller to try the next
// source.
TEST(ParseErrorField, StringOrErrorObject) {
  struct Row {
    const char* raw; // nullptr: member absent
    const char* message;
  } rows[] = {
      {nullptr, ""},
      {"null", ""},
      {R"("  text  ")", "text"},
      {R"("")", ""},
      {R"({"message":"m","code":"c"})", "m"},
      {R"({"message":"m"})", "m"},
      {R"({"message":"m","code":7})", ""},
      {R"({"message":["m"]})", ""},
      {"42", ""},
      {R"(["m"])", ""},
  };
  for (const auto& row : rows) {
    // This row has no text to parse, so it has to be handled before the call to Parse.
    if (row.raw == nullptr) {
      EXPECT_EQ(parseErrorField(nullptr), row.message);
      continue;
    }
    auto raw = jsonio::Parse(row.raw);
    // Must come before raw is dereferenced. ASSERT leaves the whole test, so a row with broken
    // JSON also stops the rows after it.
    ASSERT_TRUE(raw) << row.raw;
    EXPECT_EQ(parseErrorField(&*raw), row.message) << row.raw;
  }
}

// A cheap guess from one character, not a parse: "[1" passes although it is incomplete. A quoted
// string is valid JSON but does not count, since only an opening brace or bracket does.
TEST(LooksLikeJSON, FirstCharacterAfterTrimming) {
  EXPECT_TRUE(looksLikeJSON(" \n{"));
  EXPECT_TRUE(looksLikeJSON("[1"));
  EXPECT_FALSE(looksLikeJSON("\"text\""));
  EXPECT_FALSE(looksLikeJSON("x{"));
  EXPECT_FALSE(looksLikeJSON(""));
}

// The result is either the trimmed draft or an error, so a blank draft never reaches the caller as
// a success.
TEST(ExtractAssistantText, TrimsOrNamesTheProvider) {
  EXPECT_EQ(*ExtractAssistantText("\n  Hello there.\n\n", "OpenAI"), "Hello there.");
  // U+00A0 is a no-break space; it counts as white space here, so the reply is empty after
  // trimming.
  auto empty = ExtractAssistantText(" \u00a0\n", "Anthropic");
  ASSERT_FALSE(empty);
  // The plain name is used, without the " API" that ProviderAPILabel would add.
  EXPECT_EQ(empty.error().message(), "Anthropic returned an empty response");
}

} // namespace
} // namespace rillo::providers::httpclient

namespace rillo::providers::httpclient {
namespace {

// 2024-03-01 12:00:00 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1709294400));

// The value is either a whole number of seconds or a date, which is turned into the distance from
// kNow: 12:00:45 less 12:00:00 is 45. All three HTTP date forms are accepted. A past date gives 0
// and not a negative wait. Signs, fractions, units, unknown months, impossible days or hours, and
// zones other than GMT give no value. So does a number over a year: 99999999 seconds is about 1157
// days.
TEST(ParseRetryAfter, SecondsAndHTTPDates) {
  struct Row {
    const char* value;
    // No value means the header could not be used; 0 is a usable header that asks for no wait. The
    // two must stay apart.
    std::optional<std::int64_t> seconds;
  } rows[] = {
      {"30", 30},
      {" 120 \r", 120},
      {"0", 0},
      {"Fri, 01 Mar 2024 12:00:45 GMT", 45},   // IMF-fixdate
      {"Friday, 01-Mar-24 12:02:00 GMT", 120}, // RFC 850
      {"Fri Mar  1 13:00:00 2024", 3600},      // asctime
      {"Fri, 01 Mar 2024 11:00:00 GMT", 0},    // already past
      {"Thu, 29 Feb 2024 12:00:00 GMT", 0},    // a leap day, past
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"30s", std::nullopt},
      {"9999999999", std::nullopt}, // beyond any sensible wait
      {"99999999", std::nullopt},   // over a year
      {"Fri, 01 Foo 2024 12:00:45 GMT", std::nullopt},
      {"Fri, 32 Mar 2024 12:00:45 GMT", std::nullopt},
      {"Fri, 01 Mar 2024 25:00:45 GMT", std::nullopt},
      {"Fri, 01 Mar 2024 12:00:45 CET", std::nullopt},
      {"soon", std::nullopt},
      {"Пт, 01 мар 2024 12:00:45 GMT", std::nullopt},
  };
  for (const auto& row : rows) {
    // Passing the time in keeps the date rows from depending on when the test runs.
    EXPECT_EQ(ParseRetryAfter(row.value, kNow), row.seconds) << "[" << row.value << "]";
  }
}

// Below 120 the wait is given in seconds, from 120 in minutes and from 7200 in hours. Division
// rounds up, so the user is not told to return too early: 121 seconds are 3 minutes and 7201
// seconds are 3 hours. Minutes and hours start at 2, so only "1 second" needs a singular.
TEST(TryAgainIn, SecondsMinutesHours) {
  struct Row {
    std::int64_t seconds;
    const char* sentence;
  } rows[] = {
      {1, "Try again in 1 second."},      {30, "Try again in 30 seconds."},
      {119, "Try again in 119 seconds."}, {120, "Try again in 2 minutes."},
      {121, "Try again in 3 minutes."},   {3600, "Try again in 60 minutes."},
      {7200, "Try again in 2 hours."},    {7201, "Try again in 3 hours."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TryAgainIn(row.seconds), row.sentence) << row.seconds;
  }
}

// A failed reply whose body is `body` (empty: it said nothing).
Error reply(std::string body, int status, std::optional<std::int64_t> wait = std::nullopt) {
  // HTTPError takes the status first and the body second, the reverse of this helper.
  return HTTPError(status, body, wait);
}

// A wait is used only for 429 and 503 and only when it is above zero; a 500 keeps its usual
// sentence even with a wait of 30. Where the wait is used, it replaces the vague advice at the
// end: 300 seconds become "Try again in 5 minutes." If the provider's words hold no keyword, they
// are shown and the advice is appended after a space, with no punctuation put in between.
TEST(HumanizeProviderError, SaysWhenToTryAgain) {
  struct Row {
    const char* name;
    Error error;
    const char* sentence;
  } rows[] = {
      {"429 with a wait", reply("Rate limit reached", 429, 30),
       "OpenAI API rate limit reached. Try again in 30 seconds."},
      {"503 with a wait", reply("", 503, 300),
       "OpenAI API is temporarily unavailable. Try again in 5 minutes."},
      {"429 whose message has no keyword", reply("slow down", 429, 1),
       "OpenAI API: slow down Try again in 1 second."},
      {"429 without a wait", reply("Rate limit reached", 429),
       "OpenAI API rate limit reached. Wait a moment and try again."},
      {"a wait of zero", reply("Rate limit reached", 429, 0),
       "OpenAI API rate limit reached. Wait a moment and try again."},
      {"500 with a wait", reply("", 500, 30),
       "OpenAI API is temporarily unavailable. Try again in a few minutes."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HumanizeProviderError(row.error, "OpenAI"), row.sentence) << row.name;
  }
}

// The kind is looked at before any text. Connection kinds, and also Canceled, share one sentence;
// TooLong has its own. An HTTP error with words goes through the keyword rules, and one without
// words is judged by its status. That is why a 401 saying "Model Not Exist" is not called a key
// problem. Our own messages skip the keyword search: the port 4010 in the URL row contains 401 and
// would otherwise be reported as a rejected key. The 160-byte limit still applies to them.
TEST(HumanizeProviderError, TheKindAndStatusPickTheSentence) {
  const std::string s160(160, 'x');
  struct Row {
    const char* name;
    Error error;
    std::string sentence;
  } rows[] = {
      {"nothing answered", Error("failed to connect to 127.0.0.1 port 9", ErrorKind::Unreachable),
       "Cannot reach OpenAI API. Check your internet connection."},
      {"no answer in time",
       Error("operation timed out after 8000 milliseconds", ErrorKind::TimedOut),
       "Cannot reach OpenAI API. Check your internet connection."},
      {"connection lost", Error("transfer closed with 20 bytes remaining", ErrorKind::Network),
       "Cannot reach OpenAI API. Check your internet connection."},
      {"stopped", Error("canceled", ErrorKind::Canceled),
       "Cannot reach OpenAI API. Check your internet connection."},
      {"a stream past its whole time", Error("the reply was still arriving", ErrorKind::TooLong),
       "OpenAI API took too long to reply. Try again, or ask for something shorter."},
      // A reply that said nothing is worded by its status alone.
      {"401, nothing said", reply("", 401),
       "OpenAI API rejected the API key. Update it in Settings → AI model."},
      {"403, nothing said", reply(" \n", 403),
       "OpenAI API rejected the API key. Update it in Settings → AI model."},
      {"429, nothing said", reply("", 429),
       "OpenAI API rate limit reached. Wait a moment and try again."},
      {"502, nothing said", reply("", 502),
       "OpenAI API is temporarily unavailable. Try again in a few minutes."},
      {"504, nothing said", reply("", 504),
       "OpenAI API is temporarily unavailable. Try again in a few minutes."},
      {"404, nothing said", reply("", 404), "OpenAI API: request failed with status 404"},
      {"418, nothing said", reply("", 418), "OpenAI API: request failed with status 418"},
      // The provider's own words are read as they always were, whatever the status.
      {"404 that names a rate limit", reply(R"({"error":{"message":"rate limit"}})", 404),
       "OpenAI API rate limit reached. Wait a moment and try again."},
      {"401 that says something else", reply("Model Not Exist", 401),
       "OpenAI API: Model Not Exist"},
      {"an error event", ProviderError("Overloaded"),
       "OpenAI API is temporarily unavailable. Try again in a few minutes."},
      // Our own words are shown, never searched for a provider's.
      {"our message with a number", Error("invalid URL \"http://127.0.0.1:4010/v1\""),
       "OpenAI API: invalid URL \"http://127.0.0.1:4010/v1\""},
      {"too large", Error("the provider's reply is larger than 8 MiB", ErrorKind::TooLarge),
       "OpenAI API: the provider's reply is larger than 8 MiB"},
      {"ours, 160 bytes", Error(s160), "OpenAI API: " + s160},
      {"ours, longer", Error(s160 + "x"), "Cannot reach OpenAI API right now."},
      {"ours, empty", Error(""), "Cannot reach OpenAI API right now."},
      {"empty reply", EmptyResponseError(), "OpenAI API: the provider returned an empty response"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HumanizeProviderError(row.error, "OpenAI"), row.sentence) << row.name;
  }
}

// message() always has something to log, while providerMessage() holds only what the provider
// said.
TEST(HTTPError, KeepsStatusWaitAndTheProvidersOwnWords) {
  Error said = HTTPError(429, R"({"error":{"message":"Slow down","code":"rate"}})", 30);
  EXPECT_EQ(said.kind(), ErrorKind::Http);
  EXPECT_EQ(said.message(), "Slow down");
  EXPECT_EQ(said.providerMessage(), "Slow down");
  EXPECT_EQ(said.httpStatus(), 429);
  EXPECT_EQ(said.retryAfter(), 30);
  Error silent = HTTPError(502, "  ", std::nullopt);
  EXPECT_EQ(silent.message(), "request failed with status 502");
  // Empty although message() is not. This is how a silent reply can be told from one with words
  // and then be worded by its status.
  EXPECT_EQ(silent.providerMessage(), "");
  // A prefix must not end up in the provider's words, or it would be shown to the user and
  // searched for keywords.
  EXPECT_EQ(Error::Prefix("x: ", said).providerMessage(), "Slow down");
}

// Wording for a server the user runs or chose, where the address is the useful hint. The sentence
// follows from the kind and status, not from the server's words: "busy" and "boom" play no part.
TEST(OwnServerSentence, NamesTheAddressAndWhatHappened) {
  // The last field says whether a key was sent. Without one, 401 and 403 mean that the server asks
  // for a key; with one, that it refused the key. The path is kept apart from the address because
  // only the 404 sentence names it.
  const OwnAddress noKey{"http://127.0.0.1:9999", "/chat/completions", false};
  const OwnAddress withKey{"https://gw.example/v1", "/chat/completions", true};
  struct Row {
    const char* name;
    Error error;
    OwnAddress where;
    // No value means there is nothing special to say about this address. A 429 has a sentence only
    // when it comes with a wait.
    std::optional<std::string> sentence;
  } rows[] = {
      {"refused", Error("failed to connect", ErrorKind::Unreachable), noKey,
       "Nothing answered at http://127.0.0.1:9999. Is your model server running?"},
      {"timed out", Error("operation timed out", ErrorKind::TimedOut), noKey,
       "The server at http://127.0.0.1:9999 did not answer in time. Is it still loading the "
       "model?"},
      {"401 without a key", reply("Unauthorized", 401), noKey,
       "The server at http://127.0.0.1:9999 asks for an API key."},
      {"403 without a key", reply("forbidden", 403), noKey,
       "The server at http://127.0.0.1:9999 asks for an API key."},
      {"401 with a key", reply("invalid api key", 401), withKey,
       "The server at https://gw.example/v1 refused the API key."},
      {"404", reply("", 404), noKey,
       "http://127.0.0.1:9999 has no /chat/completions: check the address."},
      {"429 with a wait", reply("busy", 429, 30), noKey,
       "The server at http://127.0.0.1:9999 is busy. Try again in 30 seconds."},
      {"empty reply", EmptyResponseError(), noKey,
       "The server at http://127.0.0.1:9999 returned an empty response."},
      {"unreadable reply", UnreadableReplyError(), noKey,
       "The reply from http://127.0.0.1:9999 could not be read: check the address."},
      {"429 without a wait", reply("busy", 429), noKey, std::nullopt},
      {"500", reply("boom", 500), noKey, std::nullopt},
      {"lost mid-way", Error("connection reset", ErrorKind::Network), noKey, std::nullopt},
      {"stopped", Error("canceled", ErrorKind::Canceled), noKey, std::nullopt},
      {"past its whole time", Error("still arriving", ErrorKind::TooLong), noKey, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(OwnServerSentence(row.error, row.where), row.sentence) << row.name;
  }
}

} // namespace
} // namespace rillo::providers::httpclient
