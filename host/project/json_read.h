// Reading project JSON. Each read checks one value's type and range; at the first problem it
// throws a JsonProblem that names the value's place in the file ("layers[1].masks[0].x") and
// says what is wrong in the words every message about a project uses ("expected a number,
// got string"). The reads are templates over the JSON type so that a document keeps its own
// key order: project files as written (ProjectJson), masks as nlohmann::json sorts them.
//
// Text from outside is parsed by ParseJson alone, which holds every document to the limits
// below while it is read, before a value is built for it: a nesting depth, a number of
// values, a key given twice in one object, numbers beyond a double, and the lengths of the
// lists a caller names.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/core/text.h"

namespace tavro::host {

// The first problem found in a document: its place (empty when the text names the place
// itself) and what is wrong there.
struct JsonProblem {
  std::string where;
  std::string text;

  // "where: text", or the text alone.
  std::string Message() const { return where.empty() ? text : where + ": " + text; }
};

// Every document: arrays and objects nested at most this deep (project files need about 12
// levels), and at most this many values in all (a mask of 9999 vertices with both handles
// is about 90000), which bounds the memory a file of the largest size allowed can take.
inline constexpr int kMaxJsonDepth = 100;
inline constexpr size_t kMaxJsonValues = 4000000;

// A list that may hold at most `most` elements: its place as a pattern of keys and "[]" for
// an element, "*" for any key ("layers/[]/masks"), and what its elements are ("masks").
struct JsonListLimit {
  const char* place;
  size_t most;
  const char* what;
};

struct JsonRules {
  std::vector<JsonListLimit> lists;
  // Objects whose members are always named in brackets, as values are: "effect/params" for
  // effect.params["Scale"] rather than effect.params.Scale.
  std::vector<const char*> keyed;
};

// Why ParseJson failed: text that is not JSON at all (malformed, with the line and column
// from 1), or a problem at a place in a document that is.
struct JsonParseFailure {
  bool malformed = false;
  size_t line = 0;
  size_t column = 0;
  JsonProblem problem;
};

// Parses text as one JSON document under rules and the limits above; false with *failure.
[[nodiscard]] bool ParseJson(const std::string& text, const JsonRules& rules,
                             nlohmann::ordered_json* out, JsonParseFailure* failure);

// The first place in j (under where) holding a key or a text that is not UTF-8, or empty.
std::string NonUtf8Place(const nlohmann::ordered_json& j, const std::string& where);

// Places: element i of where ("layers[1]"), and the value called key in where
// ("effect.params[\"Start %\"]").
std::string Item(const std::string& where, size_t i);
std::string Keyed(const std::string& where, const std::string& key);
// The member key of where as a reader names it: where.key, or where["key"] for a key that is
// not a plain name; the key alone at the top level (where empty).
std::string Member(const std::string& where, const std::string& key);

// What a message adds about a value of the wrong type: ", got string".
template <typename Json>
std::string Got(const Json& j) {
  return std::string(", got ") + j.type_name();
}

// Every key of object must be one of known.
template <typename Json>
void CheckKeys(const Json& object, const std::string& where,
               std::initializer_list<const char*> known) {
  for (const auto& item : object.items()) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; })) {
      std::string list;
      for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      throw JsonProblem{where, "unknown key " + Quote(item.key()) + " (expected " + list + ")"};
    }
  }
}

// Every one of keys must be in object.
template <typename Json>
void Require(const Json& object, const std::string& where,
             std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (!object.contains(key)) throw JsonProblem{where, std::string("needs \"") + key + "\""};
}

// j itself, when it is an object (Object) or an array (Array); what names the value
// expected, for the message: "expected an array of masks, got object".
template <typename Json>
const Json& Object(const Json& j, const std::string& where, const char* what = "an object") {
  if (!j.is_object()) throw JsonProblem{where, std::string("expected ") + what + Got(j)};
  return j;
}
template <typename Json>
const Json& Array(const Json& j, const std::string& where, const char* what) {
  if (!j.is_array()) throw JsonProblem{where, std::string("expected ") + what + Got(j)};
  return j;
}

template <typename Json>
double Number(const Json& j, const std::string& where) {
  if (!j.is_number()) throw JsonProblem{where, "expected a number" + Got(j)};
  const double v = j.template get<double>();
  if (!std::isfinite(v)) throw JsonProblem{where, "expected a finite number"};
  return v;
}

// A whole number from lo to hi.
template <typename Json>
int64_t Whole(const Json& j, const std::string& where, int64_t lo, int64_t hi) {
  const double v = Number(j, where);
  if (std::nearbyint(v) != v) throw JsonProblem{where, "expected a whole number, got " + j.dump()};
  if (v < static_cast<double>(lo) || v > static_cast<double>(hi))
    throw JsonProblem{where,
                      j.dump() + " is outside " + std::to_string(lo) + " to " + std::to_string(hi)};
  return static_cast<int64_t>(v);
}

// A text; one holding a NUL character is refused, since it would end early as a file name.
template <typename Json>
std::string Text(const Json& j, const std::string& where) {
  if (!j.is_string()) throw JsonProblem{where, "expected a text" + Got(j)};
  std::string s = j.template get<std::string>();
  if (s.find('\0') != std::string::npos)
    throw JsonProblem{where, Quote(s) + " holds a NUL character (\\u0000)"};
  return s;
}

template <typename Json>
bool Boolean(const Json& j, const std::string& where) {
  if (!j.is_boolean()) throw JsonProblem{where, "expected true or false" + Got(j)};
  return j.template get<bool>();
}

}  // namespace tavro::host
