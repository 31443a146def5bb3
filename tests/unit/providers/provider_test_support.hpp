#pragma once
// What the adapter tests share: a local provider server that every provider's
// base URL points at, the fixture bodies of real providers' errors, and the
// headers of a recorded request without those that depend on port and length.

#include "jsonio/jsonio.hpp"
#include "provider_server.hpp"
#include "providers/adapter.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <string>

namespace rillo::providers::testing {

using rillo::testing::ProviderServer;
using rillo::testing::RecordedRequest;
using rillo::testing::ScopedProviderBaseURLs;
using rillo::testing::ScriptedReply;

// A 200 reply's body and what the adapter must make of it.
struct ReplyRow {
  const char* name;
  std::string body;
  std::string text; // the draft, or
  std::string error;
};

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

  // Answers one Generate call with each row's body in turn.
  void ExpectReplies(const Adapter& adapter, const models::AdapterGenerateRequest& request,
                     std::initializer_list<ReplyRow> rows) {
    for (const auto& row : rows) {
      Queue(200, row.body);
      auto text = adapter.Generate(request);
      if (row.error.empty()) {
        ASSERT_TRUE(text) << row.name << ": " << text.error().message();
        EXPECT_EQ(*text, row.text) << row.name;
      } else {
        ASSERT_FALSE(text) << row.name;
        EXPECT_EQ(text.error().message(), row.error) << row.name;
      }
    }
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
