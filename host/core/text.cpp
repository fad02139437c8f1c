/*
 * Turns bytes and result codes into message text, and reads colours from text. Utf8Length is the
 * single judge of what counts as a character: IsUtf8 and Quote both walk a string by the length it
 * returns and treat 0 as a malformed byte. IsUtf8 stops there, while Quote escapes the byte and
 * carries on. Nothing here keeps state between calls.
 */
#include "host/core/text.h"

#include <cstdio>

namespace tavro::host {

size_t Utf8Length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  // Narrowed for four lead bytes: E0 9F BF would be an overlong U+07FF, ED A0 80 the surrogate
  // U+D800, F0 8F BF BF an overlong U+FFFF, and F4 90 80 80 lies past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read: a three-byte lead with one byte after it
  // ends here.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = Utf8Length(s, i);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      // Skips one byte only, so a valid character right after a broken lead survives: E2 41
      // becomes \xe2 followed by A.
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string DescribeError(PF_Err err) {
  const char* what = nullptr;
  switch (err) {
    case PF_Err_NONE:
      what = "no error";
      break;
    case PF_Err_OUT_OF_MEMORY:
      what = "out of memory";
      break;
    case PF_Err_INTERNAL_STRUCT_DAMAGED:
      what = "no usable result";
      break;
    case PF_Err_INVALID_INDEX:
      what = "invalid index";
      break;
    case PF_Err_UNRECOGNIZED_PARAM_TYPE:
      what = "unrecognized parameter type or data";
      break;
    case PF_Err_INVALID_CALLBACK:
      what = "invalid callback";
      break;
    case PF_Err_BAD_CALLBACK_PARAM:
      what = "bad callback parameter";
      break;
    case PF_Interrupt_CANCEL:
      what = "cancelled";
      break;
    case PF_Err_CANNOT_PARSE_KEYFRAME_TEXT:
      what = "cannot parse keyframe text";
      break;
    // A code without words still yields its number, with no parentheses.
    default:
      break;
  }
  std::string s = "error " + std::to_string(err);
  if (what != nullptr) s += std::string(" (") + what + ")";
  return s;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<HexColour> ParseHexColour(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  uint8_t v[4] = {0, 0, 0, 255};
  // Seven characters fill v[0] to v[2] and leave alpha at 255; nine also fill v[3]. "#ff8000"
  // gives 255, 128, 0, 255.
  for (size_t i = 0; 1 + 2 * i < text.size(); ++i) {
    const int hi = HexDigit(text[1 + 2 * i]), lo = HexDigit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return HexColour{v[0], v[1], v[2], v[3], text.size() == 9};
}

}  // namespace tavro::host
