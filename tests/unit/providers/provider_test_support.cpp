/*
 * Loads the shared provider-error fixture on first use; if it cannot be parsed, the running test
 * fails and callers get an empty object instead of a crash.
 */
#include "provider_test_support.hpp"

#include <fstream>
#include <sstream>

namespace rillo::providers::testing {

const jsonio::Json& ProviderErrorFixtures() {
  static const jsonio::Json fixtures = [] {
    std::ifstream in(RILLO_SOURCE_DIR "/tests/fixtures/provider-errors.json");
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = jsonio::Parse(text.str());
    EXPECT_TRUE(parsed) << "tests/fixtures/provider-errors.json";
    return parsed ? *parsed : jsonio::Json::object();
  }();
  return fixtures;
}

} // namespace rillo::providers::testing
