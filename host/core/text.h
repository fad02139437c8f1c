// Text every layer of the host writes into messages or reads from users: quoting a value so
// that any bytes can be shown, the UTF-8 checks JSON text is held to, the words for a
// module's result codes, lower-casing names, and "#rrggbb" colours. Each exists once here so
// that the option parsing, the project reader, the panel and the page all say the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostapi/pf_types.h"

namespace tavro::host {

// The length of the UTF-8 sequence at s[i] (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when the bytes there are not one. i must be below s.size().
size_t Utf8Length(std::string_view s, size_t i);

// Whether s is well-formed UTF-8, as JSON text must be.
bool IsUtf8(std::string_view s);

// s as a quoted JSON string for messages, whatever bytes it holds: bytes that are not UTF-8
// are shown as \xff, so a message can always be written and still says what was given.
std::string Quote(std::string_view s);

// s with its ASCII letters in lower case; other bytes, UTF-8 included, are left as they are,
// so that names compare the same under every locale.
std::string Lower(std::string s);

// "error 514 (unrecognized parameter type or data)" and the like, for messages.
std::string DescribeError(PF_Err err);

// A colour written "#rrggbb" or "#rrggbbaa" in hexadecimal digits of either case. A colour
// written without alpha is opaque (a = 255) and says so in has_alpha, for the readers that
// take no alpha.
struct HexColour {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool has_alpha = false;
};
std::optional<HexColour> ParseHexColour(std::string_view text);

}  // namespace tavro::host
