#pragma once
// Learning a fingerprint from the user's own messages: the measurements, then
// one request to the active provider asking it to describe the writer in the
// structure of the default template. Nothing is saved; the caller shows the
// proposal and keeps it or not. Safe on any thread.

#include "errors/error.hpp"
#include "platform/http.hpp"
#include "samples/samples.hpp"
#include "voice/measure.hpp"

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::config {
class Store;
}

namespace rillo::voice {

// At most this much sample text (with each message's heading) goes to the
// provider, most recent first.
inline constexpr std::size_t kMaxSampleBytes = 60u * 1024u;

struct FingerprintPrompts {
  std::string System;
  std::string User;
  int MessagesSent = 0; // samples the user prompt holds
  // The sentence saying that older samples were left out; empty when all went.
  std::string CapNote;
};

// The two prompts for `messages` (most recent first) and their measurements.
FingerprintPrompts BuildFingerprintPrompts(const std::vector<samples::Message>& messages,
                                           const Measurements& measured);

struct Learned {
  Measurements Measured;
  std::vector<std::string> Noticed; // "What we noticed", Describe(Measured)
  std::string CapNote;              // as in FingerprintPrompts
  std::string Fingerprint;          // the provider's proposal, cleaned like a draft
};

// Measures the messages and asks the active provider for a fingerprint.
// Fails with "Give at least one message you wrote." (kind Empty) when there
// is none, with the configuration's error, or with the provider's failure in
// the sentence a draft would get ("Cannot reach OpenAI API. ..."). A stop ends
// the provider's exchange at once; `progress` hears how far it has come.
Result<Learned> Learn(config::Store& configStore, const std::vector<samples::Message>& messages,
                      std::stop_token stop = {}, const platform::http::Progress& progress = {});

} // namespace rillo::voice
