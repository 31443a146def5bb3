#pragma once
// Id types: each a string type of its own so provider, tone and target ids
// cannot be mixed up. On the wire each is a plain JSON string.

#include "jsonio/jsonio.hpp"

#include <compare>
#include <ostream>
#include <string>
#include <string_view>

namespace rillo::models {

template <class Tag> class StringId {
public:
  StringId() = default;
  explicit StringId(std::string value) : value_(std::move(value)) {}
  explicit StringId(std::string_view value) : value_(value) {}
  explicit StringId(const char* value) : value_(value) {}

  const std::string& str() const { return value_; }
  bool empty() const { return value_.empty(); }

  friend auto operator<=>(const StringId&, const StringId&) = default;
  friend bool operator==(const StringId&, const StringId&) = default;
  friend bool operator==(const StringId& a, std::string_view b) { return a.value_ == b; }
  friend std::ostream& operator<<(std::ostream& os, const StringId& id) { return os << id.value_; }

  friend jsonio::Json ToJson(const StringId& id) { return id.value_; }
  friend Status FromJson(const jsonio::Json& j, StringId& id, std::string_view where) {
    return jsonio::Decode(j, id.value_, where);
  }

private:
  std::string value_;
};

using ProviderID = StringId<struct ProviderIDTag>;
using ToneID = StringId<struct ToneIDTag>;
using TargetID = StringId<struct TargetIDTag>;

} // namespace rillo::models
