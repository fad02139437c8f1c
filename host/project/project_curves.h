// Taper curves in project files: control points with handles, or the flat data the module
// writes (hex or base64, either byte order). The module reads and writes curves itself
// (UNFLATTEN, FLATTEN); what is here turns the project's forms into flat bytes and back.
//
// The flat form (docs/project-format.md): a 16-byte header of four 32-bit words (the magic
// 0xC2386814, version 1, the point count n, 0), then 3n - 2 entries of two 32-bit floats
// (x, y): control point i is entry 3i, its outgoing handle 3i + 1, the next point's
// incoming handle 3i + 2.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavro::host {

enum class CurveForm { kPoints, kHex, kBase64 };

// "points", "hex" or "base64".
bool CurveFormFromName(const std::string& name, CurveForm* form);

// A curve value as a project writes it: {"points": [...]}, {"hex": "..."} or
// {"base64": "..."}. Points become flat data in this machine's byte order; encoded data is
// passed on as it is, for the module to read in whichever order it was written. where
// names the value's place for messages; false with *error (place and problem) on failure.
bool CurveBytesFromJson(const nlohmann::ordered_json& value, const std::string& where,
                        std::vector<uint8_t>* bytes, std::string* error);

// Flat data as the module wrote it (this machine's order), in the form asked for. Data
// that does not read as a curve is written as hex, so nothing is lost.
nlohmann::ordered_json CurveJson(const std::vector<uint8_t>& flat, CurveForm form);

// Why a flat curve (this machine's order) breaks the rules every curve of this system
// keeps: 2 to 100 points, x from 0 at the first point to 1 at the last and never
// decreasing along the entries, y within 0 to 1. Empty when it keeps them.
std::string CurveProblem(const std::vector<uint8_t>& flat);

// The number of points of a flat curve (this machine's order), or 0.
int CurvePointCount(const std::vector<uint8_t>& flat);

std::string HexEncode(const std::vector<uint8_t>& bytes);
bool HexDecode(const std::string& text, std::vector<uint8_t>* bytes);
std::string Base64Encode(const std::vector<uint8_t>& bytes);
bool Base64Decode(const std::string& text, std::vector<uint8_t>* bytes);

}  // namespace tavro::host
