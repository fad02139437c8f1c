/*
 * Converts taper curves between the three forms a project may use and the flat bytes the module
 * reads. Points pass through PointsFrom, which fills in left-out handles, and then Flat, which
 * adds the header; CurveJson goes back by way of Entries and PointsJson. Entries decides whether
 * bytes can be read as a curve in this machine's order, and CurveJson's points form, CurveProblem
 * and CurvePointCount build on it. Hex and base64 text is only decoded here, so whether those
 * bytes are a usable curve is for CurveProblem to say. The parsing helpers throw JsonProblem,
 * which CurveBytesFromJson turns into its error message.
 */
#include "host/project/project_curves.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/project/json_read.h"

namespace tavro::host {
namespace {

using json = nlohmann::ordered_json;

// Compared as a whole word in this machine's order, so flat data in the other byte order does not
// count as a curve for Entries.
constexpr uint32_t kCurveMagic = 0xC2386814;
constexpr uint32_t kCurveVersion = 1;
constexpr int kMinPoints = 2;
// 100 points make 3 x 100 - 2 = 298 entries of 8 bytes; with the 16-byte header that is 2400
// bytes.
constexpr int kMaxPoints = 100;
constexpr size_t kHeaderBytes = 16;
// Encoded curves are at most 2400 bytes; the bound only stops absurd input early.
constexpr size_t kMaxEncodedBytes = 1u << 20;

// Copied to and from flat data as raw memory, so the order, type and number of these fields are
// the file format itself.
struct Entry {
  float x, y;
};

// Every x and y of a curve, handles included, lies from 0 to 1 (CurveProblem says which
// rule a curve within them breaks).
float Coordinate(const json& j, const std::string& where) {
  const double v = Number(j, where);
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused
  // too. The test is made on the double: 1.00000000001 is refused although it would round to 1 as
  // a float.
  if (!(v >= 0 && v <= 1)) throw JsonProblem{where, j.dump() + " is outside 0 to 1"};
  return static_cast<float>(v);
}

Entry Pair(const json& j, const std::string& where) {
  if (!j.is_array() || j.size() != 2) throw JsonProblem{where, "expected [x, y]"};
  return {Coordinate(j[0], where + "[0]"), Coordinate(j[1], where + "[1]")};
}

// Copied rather than read through a cast pointer, which would need aligned data. The caller must
// have checked that offset + 4 bytes exist.
uint32_t Word(const std::vector<uint8_t>& b, size_t offset) {
  uint32_t w;
  std::memcpy(&w, b.data() + offset, 4);
  return w;
}

// The entries of flat data in this machine's order; false when it is not a curve.
bool Entries(const std::vector<uint8_t>& flat, std::vector<Entry>* entries, std::string* why) {
  // Has to come before the Word calls, which do not check the size themselves.
  if (flat.size() < kHeaderBytes) {
    *why = "flat data of " + std::to_string(flat.size()) + " bytes is shorter than its header";
    return false;
  }
  if (Word(flat, 0) != kCurveMagic || Word(flat, 4) != kCurveVersion) {
    *why = "not a curve of version 1";
    return false;
  }
  // Read as signed, so a count with its top bit set turns negative and fails the lower bound. The
  // range must hold before the entry count is computed from n.
  const int32_t n = static_cast<int32_t>(Word(flat, 8));
  if (n < kMinPoints || n > kMaxPoints) {
    *why = std::to_string(n) + " points (a curve has 2 to 100)";
    return false;
  }
  // 3 points have 7 entries (point, out, in, point, out, in, point) and need 16 + 7 x 8 = 72
  // bytes. Longer data is accepted and the bytes past the last entry are not read.
  const size_t count = static_cast<size_t>(3 * n - 2);
  if (flat.size() < kHeaderBytes + count * sizeof(Entry)) {
    *why = "flat data shorter than its " + std::to_string(n) + " points";
    return false;
  }
  entries->resize(count);
  std::memcpy(entries->data(), flat.data() + kHeaderBytes, count * sizeof(Entry));
  return true;
}

// entries must hold 3n - 2 items, as PointsFrom builds them; the count is then recovered by whole
// division, 7 entries giving (7 + 2) / 3 = 3 points.
std::vector<uint8_t> Flat(const std::vector<Entry>& entries) {
  const uint32_t n = static_cast<uint32_t>((entries.size() + 2) / 3);
  const uint32_t header[4] = {kCurveMagic, kCurveVersion, n, 0};
  std::vector<uint8_t> flat(kHeaderBytes + entries.size() * sizeof(Entry));
  std::memcpy(flat.data(), header, sizeof header);
  std::memcpy(flat.data() + kHeaderBytes, entries.data(), entries.size() * sizeof(Entry));
  return flat;
}

// {"x": X, "y": Y, "in": [x, y], "out": [x, y]} per control point; a handle left out lies a
// third of the way towards the neighbouring point, which makes that segment straight.
std::vector<Entry> PointsFrom(const json& points, const std::string& where) {
  Array(points, where, "an array of points");
  const size_t n = points.size();
  if (n < kMinPoints || n > kMaxPoints)
    throw JsonProblem{where, std::to_string(n) + " points; a curve has 2 to 100"};
  // The control points are read in a pass of their own, because a default handle needs the points
  // at both ends of its segment.
  std::vector<Entry> pts(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string at = Item(where, i);
    const json& p = Object(points[i], at, "a point {\"x\", \"y\", \"in\", \"out\"}");
    CheckKeys(p, at, {"x", "y", "in", "out"});
    if (!p.contains("x") || !p.contains("y")) throw JsonProblem{at, "needs \"x\" and \"y\""};
    // The flat form starts and ends with a control point, so it has no entry in which an outer
    // handle could be kept.
    if (i == 0 && p.contains("in")) throw JsonProblem{at, "the first point has no \"in\" handle"};
    if (i + 1 == n && p.contains("out"))
      throw JsonProblem{at, "the last point has no \"out\" handle"};
    pts[i] = {Coordinate(p["x"], at + ".x"), Coordinate(p["y"], at + ".y")};
  }
  std::vector<Entry> entries(3 * n - 2);
  for (size_t i = 0; i < n; ++i) entries[3 * i] = pts[i];
  // Segment i fills the two entries between control points i and i + 1. From (0, 0) to (1, 0.6)
  // the default handles are (0.333, 0.2) and (0.667, 0.4).
  for (size_t i = 0; i + 1 < n; ++i) {
    const Entry a = pts[i], b = pts[i + 1];
    const std::string at = Item(where, i);
    const std::string next = Item(where, i + 1);
    entries[3 * i + 1] = points[i].contains("out")
                             ? Pair(points[i]["out"], at + ".out")
                             : Entry{a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3};
    // This handle is written on the following point, so messages about it name that point and not
    // the one the segment starts at.
    entries[3 * i + 2] = points[i + 1].contains("in")
                             ? Pair(points[i + 1]["in"], next + ".in")
                             : Entry{a.x + (b.x - a.x) * 2 / 3, a.y + (b.y - a.y) * 2 / 3};
  }
  return entries;
}

// The shortest decimal that reads back as the same float, so a saved curve shows 0.11111111
// rather than the double 0.1111111119389534 and still loads bit for bit.
json FloatJson(float f) {
  char buf[32];
  // Nine significant digits identify any finite 32-bit float, so the loop finds a match by then at
  // the latest. One ninth fails with 6 and 7 digits and matches with 8.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return std::strtod(buf, nullptr);
}

// The inverse of PointsFrom. Handles are written even where they equal the default, so reading
// back does not compute them again and cannot round them differently.
json PointsJson(const std::vector<Entry>& e) {
  const size_t n = (e.size() + 2) / 3;
  json points = json::array();
  for (size_t i = 0; i < n; ++i) {
    json p = json::object();
    // The in handle of point i is the entry just before it: for point 1, at entry 3, that is entry
    // 2.
    if (i > 0) p["in"] = {FloatJson(e[3 * i - 1].x), FloatJson(e[3 * i - 1].y)};
    p["x"] = FloatJson(e[3 * i].x);
    p["y"] = FloatJson(e[3 * i].y);
    if (i + 1 < n) p["out"] = {FloatJson(e[3 * i + 1].x), FloatJson(e[3 * i + 1].y)};
    points.push_back(std::move(p));
  }
  return points;
}

}  // namespace

// An unknown name returns false and leaves *form as it was.
bool CurveFormFromName(const std::string& name, CurveForm* form) {
  if (name == "points")
    *form = CurveForm::kPoints;
  else if (name == "hex")
    *form = CurveForm::kHex;
  else if (name == "base64")
    *form = CurveForm::kBase64;
  else
    return false;
  return true;
}

bool CurveBytesFromJson(const json& value, const std::string& where, std::vector<uint8_t>* bytes,
                        std::string* error) {
  try {
    // Exactly one member is allowed, so a value that gives two forms is refused instead of one
    // being picked silently. On any failure *bytes may hold part of the decoded data and is not to
    // be used.
    if (!value.is_object() || value.size() != 1 ||
        !(value.contains("points") || value.contains("hex") || value.contains("base64")))
      throw JsonProblem{where,
                        "expected a curve: {\"points\": [...]}, {\"hex\": \"...\"} or "
                        "{\"base64\": \"...\"}"};
    if (value.contains("points")) {
      *bytes = Flat(PointsFrom(value["points"], where + ".points"));
      return true;
    }
    const bool hex = value.contains("hex");
    const std::string at = where + (hex ? ".hex" : ".base64");
    const json& text = hex ? value["hex"] : value["base64"];
    const std::string s = Text(text, at);
    // Measured on the text before decoding, white space included, so the decoders never start on
    // something longer.
    if (s.size() > kMaxEncodedBytes) throw JsonProblem{at, "too long for a curve"};
    if (hex ? !HexDecode(s, bytes) : !Base64Decode(s, bytes))
      throw JsonProblem{at, hex ? "not hexadecimal digits in pairs" : "not base64"};
    return true;
  } catch (const JsonProblem& p) {
    *error = p.Message();
    return false;
  }
}

json CurveJson(const std::vector<uint8_t>& flat, CurveForm form) {
  std::vector<Entry> entries;
  std::string why;
  // Base64 takes the bytes whatever they are. The points form needs Entries to succeed and
  // otherwise falls through to hex.
  if (form == CurveForm::kBase64) return {{"base64", Base64Encode(flat)}};
  if (form == CurveForm::kPoints && Entries(flat, &entries, &why))
    return {{"points", PointsJson(entries)}};
  return {{"hex", HexEncode(flat)}};
}

// Entries named as the points form names them: "point 2", "the out handle of point 0".
std::string EntryName(size_t e) {
  if (e % 3 == 0) return "point " + std::to_string(e / 3);
  // The remainder gives the kind of entry and the quotient the segment: entry 4 is the out handle
  // of point 1, and entry 5 the in handle of point 2, the segment's far end.
  if (e % 3 == 1) return "the out handle of point " + std::to_string(e / 3);
  return "the in handle of point " + std::to_string(e / 3 + 1);
}

// Six digits are for reading in messages only; values that are saved go through FloatJson, which
// keeps the exact float.
std::string Short(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(v));
  return buf;
}

std::string CurveProblem(const std::vector<uint8_t>& flat) {
  std::vector<Entry> e;
  std::string why;
  // Past this line there are at least 4 entries, so front() and back() below exist.
  if (!Entries(flat, &e, &why)) return why;
  for (size_t i = 0; i < e.size(); ++i) {
    // Must come before the comparisons: a NaN makes each of them false and would pass as in range
    // and in order.
    if (!std::isfinite(e[i].x) || !std::isfinite(e[i].y))
      return EntryName(i) + " is not a finite number";
    if (e[i].y < 0 || e[i].y > 1)
      return EntryName(i) + " has y " + Short(e[i].y) + ", outside 0 to 1";
    // Handles take part in the order as well as points. Equal x is allowed, so a curve may rise
    // vertically.
    if (i > 0 && e[i].x < e[i - 1].x)
      return "x decreases from " + Short(e[i - 1].x) + " to " + Short(e[i].x) + " at " +
             EntryName(i);
  }
  // As x never decreases, 0 at the first entry and 1 at the last also keep every x between them
  // within 0 to 1; that is why x has no range test in the loop.
  if (e.front().x != 0) return "the first point is not at x 0";
  if (e.back().x != 1) return "the last point is not at x 1";
  return {};
}

// 0 cannot be mistaken for a real count, since a curve has at least 2 points.
int CurvePointCount(const std::vector<uint8_t>& flat) {
  std::vector<Entry> e;
  std::string why;
  return Entries(flat, &e, &why) ? static_cast<int>((e.size() + 2) / 3) : 0;
}

std::string HexEncode(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

bool HexDecode(const std::string& text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // The first digit of a pair while its second is awaited, or -1 between bytes. White space is
  // skipped without touching it, so a pair may even be split over two lines.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    int v = -1;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      // "4F" gives 4 x 16 + 15 = 79.
      bytes->push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // A digit still waiting means an odd number of them. Empty text succeeds with no bytes.
  return high < 0;
}

// RFC 4648 base64 with padding.
std::string Base64Encode(const std::vector<uint8_t>& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // How many bytes the input still has; below 3, the last group is short and the missing bytes
    // count as zero bits instead of being read past the end.
    const size_t left = bytes.size() - i;
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (left > 2 ? uint32_t{bytes[i + 2]} : 0);
    s += kAlphabet[(v >> 18) & 63];
    s += kAlphabet[(v >> 12) & 63];
    // A group of one byte gives two symbols and two padding signs, one of two bytes three and one:
    // the single byte 77 becomes "TQ==".
    s += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    s += left > 2 ? kAlphabet[v & 63] : '=';
  }
  return s;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // Only the lowest bits of acc, as many as the variable bits says, are still to be written. Older
  // ones are shifted out at the top, which is well defined for an unsigned type, so acc needs no
  // clearing.
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0, symbols = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;  // data after padding
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return false;
    ++symbols;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // For "TQ", T is 19 and Q is 16: acc becomes 19 x 64 + 16 = 1232 with 12 bits, and 1232 >> 4
    // gives the byte 77, leaving 4 bits over.
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // A single symbol after the last full group carries 6 bits, too few for a byte.
  if (padding > 2 || symbols % 4 == 1) return false;
  // Padding may be left out altogether, but where it is given it must complete the group: "TQ" and
  // "TQ==" are read, "TQ=" is refused.
  if (padding > 0 && (symbols + padding) % 4 != 0) return false;
  return true;
}

}  // namespace tavro::host
