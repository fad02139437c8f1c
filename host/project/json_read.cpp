#include "host/project/json_read.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "host/core/text.h"

namespace tavro::host {
namespace {

using json = nlohmann::ordered_json;

// Whether Member may write key after a dot. An empty key, or one starting with a digit such as
// "2x", goes in brackets instead.
bool PlainName(const std::string& key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// Builds the document as nlohmann's own parser would, holding it to the rules as it goes.
// Members are appended without ordered_json's search for an equal key (linear in the
// object's size, so quadratic for a large object), since keys given twice are refused here.
class Builder {
 public:
  static constexpr size_t kNamedLevels = 12;

  // rules is kept by reference and levels point into its lists, so it must outlive the builder.
  Builder(const JsonRules& rules, json* root) : rules_(rules), root_(root) {}

  bool null() { return Value(nullptr); }
  bool boolean(bool v) { return Value(v); }
  bool number_integer(json::number_integer_t v) { return Value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Value(v); }
  bool number_float(json::number_float_t v, const std::string&) { return Value(v); }
  bool string(std::string& v) { return Value(std::move(v)); }
  bool binary(json::binary_t& v) { return Value(json::binary(std::move(v))); }

  bool start_object(size_t) { return Open(json::object()); }
  bool start_array(size_t) { return Open(json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string& k) {
    Level& level = levels_.back();
    // The set takes a copy, so k is still whole for the message and for the move into level.key,
    // which Add and Place read until the next key arrives.
    if (!level.keys.insert(k).second)
      return Fail(Place(levels_.size() - 1), "the key " + Quote(k) + " is given twice");
    level.key = std::move(k);
    return true;
  }

  bool parse_error(size_t byte, const std::string&, const json::exception& e) {
    if (failed_) return false;
    if (e.id == 406) {
      // "number overflow parsing '1e400'": a number beyond a double.
      const std::string what = e.what();
      // A message without a pair of quotes gives an empty number rather than a bad range for
      // substr.
      const size_t open = what.find('\''), close = what.rfind('\'');
      const std::string number =
          open != std::string::npos && close > open ? what.substr(open + 1, close - open - 1) : "";
      return Fail(NextPlace(), "the number " + number + " is too large (a number is at most " +
                                   "about 1.8e308 in size)");
    }
    failure_.malformed = true;
    failure_.problem = JsonProblem{"", e.what()};
    byte_ = byte;
    failed_ = true;
    return false;
  }

  const JsonParseFailure& failure() const { return failure_; }
  size_t byte() const { return byte_; }

 private:
  struct Level {
    // Points into the tree. It stays valid because a container grows only while it is the
    // innermost level, so no open child can be moved by a reallocation.
    json* value;
    std::string key;  // the member being read, in an object
    std::unordered_set<std::string> keys;
    const JsonListLimit* limit = nullptr;
  };

  bool Fail(const std::string& where, const std::string& text) {
    failure_.problem = JsonProblem{where, text};
    failed_ = true;
    return false;
  }

  // The place of level i's value, for messages; of the root as "the top level".
  std::string Place(size_t depth) const {
    std::string where;
    for (size_t i = 0; i < depth; ++i) {
      // Deep places are named by where they start: the rest is told by the message.
      if (i == kNamedLevels) {
        where += "...";
        break;
      }
      // An array's current element is already appended, hence size() - 1. While the second layer
      // is open, Place(2) takes the root's key "layers", then index 1: layers[1].
      const Level& parent = levels_[i];
      if (parent.value->is_array()) {
        where = Item(where, parent.value->size() - 1);
      } else {
        bool keyed = false;
        for (const char* k : rules_.keyed) keyed = keyed || Matches(i, k);
        where = keyed ? Keyed(where, parent.key) : Member(where, parent.key);
      }
    }
    return where.empty() ? "the top level" : where;
  }

  // The place the next value goes to.
  std::string NextPlace() const {
    if (levels_.empty()) return "the top level";
    const Level& parent = levels_.back();
    const std::string at = Place(levels_.size() - 1);
    const std::string base = at == "the top level" ? "" : at;
    if (levels_.size() > kNamedLevels) return base;
    // The value is not in the array yet, so its index is the current size, unlike in Place.
    if (parent.value->is_array()) return Item(base, parent.value->size());
    bool keyed = false;
    for (const char* k : rules_.keyed) keyed = keyed || Matches(levels_.size() - 1, k);
    return keyed ? Keyed(base, parent.key) : Member(base, parent.key);
  }

  // Whether the keys and "[]" leading to level depth's value match pattern
  // ("layers/[]/masks", "*" for any key).
  bool Matches(size_t depth, const char* pattern) const {
    // p moves one pattern segment per level. For "layers/[]/masks" at depth 3, the root's key must
    // be layers, the next level an array and the key inside its element masks. A pattern longer or
    // shorter than the path does not match, so the root (depth 0) matches none.
    const char* p = pattern;
    for (size_t i = 0; i < depth; ++i) {
      const char* end = std::strchr(p, '/');
      const size_t n = end == nullptr ? std::strlen(p) : static_cast<size_t>(end - p);
      const bool array = levels_[i].value->is_array();
      const bool any = n == 1 && *p == '*';
      if (array ? !(n == 2 && p[0] == '[' && p[1] == ']')
                : !(any || levels_[i].key.compare(0, std::string::npos, p, n) == 0))
        return false;
      if (end == nullptr) return i + 1 == depth;
      p = end + 1;
    }
    return false;
  }

  // Adds v where the next value goes; the new value, or null once a rule is broken.
  json* Add(json&& v) {
    // Containers count as values too, keys do not. Counting comes first, so the value over the
    // limit is never stored.
    if (++values_ > kMaxJsonValues) {
      Fail(NextPlace(), "more than " + std::to_string(kMaxJsonValues) +
                            " values; a document holds at most that many");
      return nullptr;
    }
    if (levels_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Level& parent = levels_.back();
    if (parent.value->is_array()) {
      // Tested before the append: with a limit of 3, the fourth element fails. The place given is
      // the list's, not the element's.
      if (parent.limit != nullptr && parent.value->size() >= parent.limit->most) {
        Fail(Place(levels_.size() - 1), "more than " + std::to_string(parent.limit->most) + " " +
                                            parent.limit->what + "; at most " +
                                            std::to_string(parent.limit->most));
        return nullptr;
      }
      parent.value->push_back(std::move(v));
      return &parent.value->back();
    }
    // The cast reaches the vector beneath ordered_map, whose own emplace would search for the key.
    // The key is copied, since Place still needs it while the value is being read.
    auto& members =
        static_cast<json::object_t::Container&>(parent.value->get_ref<json::object_t&>());
    members.emplace_back(parent.key, std::move(v));
    return &members.back().second;
  }

  bool Value(json&& v) { return Add(std::move(v)) != nullptr; }

  bool Open(json&& container) {
    // With 100 levels open another container is refused, but a scalar may still go inside the
    // hundredth.
    if (levels_.size() >= static_cast<size_t>(kMaxJsonDepth))
      return Fail(NextPlace(), "nested more than " + std::to_string(kMaxJsonDepth) +
                                   " levels deep; a document nests at most that deep");
    const bool array = container.is_array();
    json* v = Add(std::move(container));
    if (v == nullptr) return false;
    Level level{v, {}, {}, nullptr};
    // The new level is not on the stack yet, so levels_.size() is the depth of v itself and
    // Matches sees exactly the path leading to it. If several patterns match, the last one counts.
    if (array)
      for (const JsonListLimit& l : rules_.lists)
        if (Matches(levels_.size(), l.place)) level.limit = &l;
    levels_.push_back(std::move(level));
    return true;
  }

  bool Close() {
    levels_.pop_back();
    return true;
  }

  const JsonRules& rules_;
  json* root_;
  std::vector<Level> levels_;
  size_t values_ = 0;
  bool failed_ = false;
  size_t byte_ = 0;
  JsonParseFailure failure_;
};

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line L,
// column C: "; the place is given separately, so only the reason stays.
std::string ParseReason(const std::string& what) {
  if (what.find("ill-formed UTF-8 byte") != std::string::npos)
    return "text that is not UTF-8 (a JSON file is UTF-8 text)";
  const size_t colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

// Where byte (from 0) of text is, as line and column from 1.
void PlaceOfByte(const std::string& text, size_t byte, JsonParseFailure* failure) {
  failure->line = 1;
  failure->column = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++failure->line;
      failure->column = 1;
    } else {
      ++failure->column;
    }
  }
}

}  // namespace

bool ParseJson(const std::string& text, const JsonRules& rules, json* out,
               JsonParseFailure* failure) {
  // nlohmann's reader takes a NUL byte for the end of the text, so that whatever follows one
  // (after a whole document: "{...}\0 anything") would go unread. JSON text never holds one
  // (a string writes it \u0000), so the first is where the text stops being JSON.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    *failure = JsonParseFailure{};
    failure->malformed = true;
    PlaceOfByte(text, nul, failure);
    failure->problem.text = "a NUL byte, which JSON text never holds (a text writes it \\u0000)";
    return false;
  }
  json root;
  Builder builder(rules, &root);
  if (json::sax_parse(text, &builder)) {
    *out = std::move(root);
    return true;
  }
  *failure = builder.failure();
  if (failure->malformed) {
    // The byte at which the parser stopped, counted from 1.
    PlaceOfByte(text, builder.byte() == 0 ? 0 : builder.byte() - 1, failure);
    failure->problem.text = ParseReason(failure->problem.text);
  }
  return false;
}

// Searches depth first and in document order, testing a key before the value under it; numbers,
// booleans and null give an empty result.
std::string NonUtf8Place(const json& j, const std::string& where) {
  if (j.is_string()) return IsUtf8(j.get_ref<const std::string&>()) ? "" : where;
  if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) {
      const std::string place = NonUtf8Place(j[i], Item(where, i));
      if (!place.empty()) return place;
    }
  }
  if (j.is_object()) {
    for (const auto& item : j.items()) {
      if (!IsUtf8(item.key())) return Keyed(where, item.key());
      const std::string place = NonUtf8Place(item.value(), Member(where, item.key()));
      if (!place.empty()) return place;
    }
  }
  return "";
}

std::string Item(const std::string& where, size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

std::string Keyed(const std::string& where, const std::string& key) {
  return where + "[" + Quote(key) + "]";
}

std::string Member(const std::string& where, const std::string& key) {
  if (!PlainName(key)) return Keyed(where, key);
  return where.empty() ? key : where + "." + key;
}

}  // namespace tavro::host
