#include "workspace/store.hpp"

#include "platform/fs.hpp"

namespace rillo::workspace {

namespace {

constexpr mode_t kFileMode = 0600;

} // namespace

Store::Store(const std::string& dir) : path_(platform::JoinPath(dir, kFileName)) {}

State Store::Load() const {
  std::lock_guard lock(mu_);
  auto bytes = platform::ReadFile(path_);
  if (!bytes || bytes->size() > kMaxBytes) {
    return {};
  }
  auto json = jsonio::Parse(*bytes);
  if (!json || !json->is_object()) {
    return {};
  }
  State state;
  if (!jsonio::Decode(*json, state, "workspace")) {
    return {};
  }
  return state;
}

Status Store::Save(const State& state) {
  std::string text = jsonio::Write(jsonio::Encode(state));
  if (text.size() > kMaxBytes) {
    // Shown to the user as it is: the page has nothing better to say.
    return Fail("Too much text to keep: the input and output together must stay under " +
                    std::to_string(kMaxBytes / (1024 * 1024)) + " MB.",
                ErrorKind::TooLarge);
  }
  std::lock_guard lock(mu_);
  if (auto refused = platform::RefuseLink(path_); !refused) {
    return Fail(Error::Prefix("workspace: ", refused.error()));
  }
  if (auto written = platform::WriteFileAtomic(path_, text, kFileMode, platform::ModeRule::Always);
      !written) {
    return Fail(Error::Prefix("workspace: ", written.error()));
  }
  return {};
}

} // namespace rillo::workspace
