#pragma once
// The JSON conventions of every record, in one place.
// Writing: two-space indentation, fields in declared order, map keys in
// ascending byte order, and <, > and & inside strings as \u003c, \u003e, \u0026.
// Reading: unknown keys ignored, keys matched without regard to letter case
// (an exact match wins), absent or null meaning "not given", and a value of the
// wrong JSON type reported as a parse error naming the key.

#include "errors/error.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rillo::jsonio {

using Json = nlohmann::ordered_json;

enum class Layout { Indented, Compact };

// Serialises a value. Invalid UTF-8 inside strings is written as U+FFFD.
std::string Write(const Json& value, Layout layout = Layout::Indented);

// Parses a whole text; trailing non-space text and values nested deeper than
// 512 levels are errors. Errors have kind Parse.
Result<Json> Parse(std::string_view text);

// The member of `object` named `key`: an exact match first, else the first whose
// name equals `key` under simple case folding. Null when absent.
const Json* Find(const Json& object, std::string_view key);

// Name of a value's JSON type for messages ("string", "number", ...).
std::string TypeName(const Json& value);

// An error of kind Parse for a value at `where` that is not of the `expected` type.
Error TypeError(std::string_view where, std::string_view expected, const Json& found);

// ---- Encoding -------------------------------------------------------------

inline Json Encode(const std::string& v) {
  return v;
}
inline Json Encode(std::string_view v) {
  return std::string(v);
}
inline Json Encode(const char* v) {
  return std::string(v);
}
inline Json Encode(bool v) {
  return v;
}
inline Json Encode(std::int64_t v) {
  return v;
}
inline Json Encode(int v) {
  return static_cast<std::int64_t>(v);
}
inline Json Encode(const Json& v) {
  return v;
}

template <class T> Json Encode(const std::vector<T>& list);
template <class K, class V> Json Encode(const std::map<K, V>& map);
template <class T> Json Encode(const std::optional<T>& value);

// Whether a field is always written or left out when it holds its type's empty value.
enum class Presence { Always, OmitEmpty };

// A record describes its fields once, in declared order, with
//   template <class Self, class Visit> void VisitFields(Self& record, Visit&& visit)
// calling visit(key, field, Presence) for each field; writing and reading are
// both derived from that one description.
struct FieldProbe {
  template <class T> void operator()(std::string_view, T&, Presence) const {}
};
template <class T>
concept Described = requires(T& t, const T& c) {
  VisitFields(t, FieldProbe{});
  VisitFields(c, FieldProbe{});
};

template <Described T> Json Encode(const T& record);

// Id types provide `Json ToJson(const T&)`, found by argument-dependent lookup.
template <class T>
requires(!Described<T>) && requires(const T& t) {
  ToJson(t);
}
Json Encode(const T& value) {
  return ToJson(value);
}

template <class T> Json Encode(const std::vector<T>& list) {
  Json out = Json::array();
  for (const auto& item : list) {
    out.push_back(Encode(item));
  }
  return out;
}

// Map keys are strings or id types with `str()`; std::map already iterates them
// in ascending byte order.
template <class K> std::string KeyText(const K& key) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    return std::string(key);
  } else {
    return key.str();
  }
}

template <class K, class V> Json Encode(const std::map<K, V>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) {
    out[KeyText(key)] = Encode(value);
  }
  return out;
}

template <class T> Json Encode(const std::optional<T>& value) {
  return value ? Encode(*value) : Json(nullptr);
}

// "Omitted when empty": the empty value of each type.
inline bool IsEmpty(const std::string& v) {
  return v.empty();
}
inline bool IsEmpty(bool v) {
  return !v;
}
inline bool IsEmpty(std::int64_t v) {
  return v == 0;
}
template <class T> bool IsEmpty(const std::vector<T>& v) {
  return v.empty();
}
template <class K, class V> bool IsEmpty(const std::map<K, V>& v) {
  return v.empty();
}
template <class T> bool IsEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
requires requires(const T& t) {
  t.str();
}
bool IsEmpty(const T& v) {
  return v.str().empty();
}
// A nested record is never left out.
template <Described T> bool IsEmpty(const T&) {
  return false;
}

// Builds an object whose keys keep the order in which they are added.
class ObjectWriter {
public:
  template <class T> ObjectWriter& Field(std::string_view key, const T& value) {
    object_[std::string(key)] = Encode(value);
    return *this;
  }
  template <class T> ObjectWriter& OmitEmpty(std::string_view key, const T& value) {
    if (!IsEmpty(value)) {
      Field(key, value);
    }
    return *this;
  }
  Json Done() { return std::move(object_); }

private:
  Json object_ = Json::object();
};

// ---- Decoding -------------------------------------------------------------
// Decode(json, out, where): `where` names the value in error messages.
// A JSON null leaves `out` as it was (optional values become empty).

Status Decode(const Json& j, std::string& out, std::string_view where);
Status Decode(const Json& j, bool& out, std::string_view where);
Status Decode(const Json& j, std::int64_t& out, std::string_view where);

template <class T> Status Decode(const Json& j, std::vector<T>& out, std::string_view where);
template <class K, class V>
Status Decode(const Json& j, std::map<K, V>& out, std::string_view where);
template <class T> Status Decode(const Json& j, std::optional<T>& out, std::string_view where);

template <Described T> Status Decode(const Json& j, T& record, std::string_view where);

// Id types provide `Status FromJson(const Json&, T&, std::string_view where)`.
template <class T>
requires(!Described<T>) && requires(const Json& j, T& t, std::string_view w) {
  FromJson(j, t, w);
}
Status Decode(const Json& j, T& out, std::string_view where) {
  if (j.is_null()) {
    return {};
  }
  return FromJson(j, out, where);
}

std::string Member(std::string_view where, std::string_view key);

template <class T> Status Decode(const Json& j, std::vector<T>& out, std::string_view where) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_array()) {
    return Fail(TypeError(where, "array", j));
  }
  std::vector<T> items;
  items.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T item{};
    std::string at = std::string(where) + "[" + std::to_string(i) + "]";
    if (auto ok = Decode(j[i], item, at); !ok) {
      return ok;
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class K, class V>
Status Decode(const Json& j, std::map<K, V>& out, std::string_view where) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_object()) {
    return Fail(TypeError(where, "object", j));
  }
  std::map<K, V> entries;
  for (const auto& [key, value] : j.items()) {
    V item{};
    if (auto ok = Decode(value, item, Member(where, key)); !ok) {
      return ok;
    }
    entries.insert_or_assign(K(key), std::move(item));
  }
  out = std::move(entries);
  return {};
}

template <class T> Status Decode(const Json& j, std::optional<T>& out, std::string_view where) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto ok = Decode(j, value, where); !ok) {
    return ok;
  }
  out = std::move(value);
  return {};
}

// Reads the declared fields of one object; the first failure is kept and later
// fields are skipped.
class ObjectReader {
public:
  ObjectReader(const Json& object, std::string_view where);

  template <class T> ObjectReader& Field(std::string_view key, T& out) {
    if (status_) {
      if (const Json* member = Find(object_, key)) {
        status_ = Decode(*member, out, Member(where_, key));
      }
    }
    return *this;
  }

  Status Done() { return std::move(status_); }

private:
  const Json& object_;
  std::string where_;
  Status status_;
};

template <Described T> Json Encode(const T& record) {
  ObjectWriter writer;
  VisitFields(record, [&writer](std::string_view key, const auto& field, Presence presence) {
    if (presence == Presence::OmitEmpty) {
      writer.OmitEmpty(key, field);
    } else {
      writer.Field(key, field);
    }
  });
  return writer.Done();
}

template <Described T> Status Decode(const Json& j, T& record, std::string_view where) {
  if (j.is_null()) {
    return {};
  }
  ObjectReader reader(j, where);
  VisitFields(record,
              [&reader](std::string_view key, auto& field, Presence) { reader.Field(key, field); });
  return reader.Done();
}

} // namespace rillo::jsonio
