#pragma once
// What the adapter tests share: a local provider server that every provider's
// base URL points at, the fixture bodies of real providers' errors, and the
// headers of a recorded request without those that depend on port and length.

#include "jsonio/jsonio.hpp"
#include "provider_server.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace rillo::providers::testing {

using rillo::testing::ProviderServer;
using rillo::testing::RecordedRequest;
using rillo::testing::ScopedProviderBaseURLs;
using rillo::testing::ScriptedReply;

class AdapterTest : public ::testing::Test {
protected:
  ProviderServer server_;
  ScopedProviderBaseURLs urls_{server_};

  void Queue(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    server_.Queue(std::move(reply));
  }
};

inline std::map<std::string, std::string> SentHeaders(const RecordedRequest& request) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : request.headers) {
    if (name != "Host" && name != "Content-Length") {
      out[name] = value;
    }
  }
  return out;
}

// tests/fixtures/provider-errors.json, parsed once.
const jsonio::Json& ProviderErrorFixtures();

} // namespace rillo::providers::testing
