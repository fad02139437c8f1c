#include "host/media/image_guards.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "host/pixels/image.h"

namespace tavro::host {
namespace {

const char kTooShort[] = "the file is too short for the image its header declares";

HeaderProblem TooLarge(int64_t w, int64_t h) {
  return {"the image is " + std::to_string(w) + " x " + std::to_string(h) +
              " pixels; a layer image has at most " + std::to_string(kMaxImageSide) + " a side",
          true};
}

// Up to n bytes of the file from offset.
std::vector<unsigned char> BytesAt(std::FILE* file, uint64_t offset, size_t n) {
  std::vector<unsigned char> b(n);
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return {};
  b.resize(std::fread(b.data(), 1, n, file));
  return b;
}

uint32_t Le16(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Be16(const unsigned char* p) { return uint32_t{p[0]} << 8 | uint32_t{p[1]}; }
uint32_t Le32(const unsigned char* p) { return Le16(p) | Le16(p + 2) << 16; }
uint32_t Be32(const unsigned char* p) { return Be16(p) << 16 | Be16(p + 2); }

// Within the side limit, or the problem; also for the pixel bounds below, whose products are
// then far from overflowing.
bool Sides(int64_t w, int64_t h, HeaderProblem* problem) {
  if (w > kMaxImageSide || h > kMaxImageSide) {
    *problem = TooLarge(w, h);
    return false;
  }
  return true;
}

HeaderProblem NeedBytes(uint64_t need, uint64_t file_bytes) {
  return need > file_bytes ? HeaderProblem{kTooShort} : HeaderProblem{};
}

// Why an OpenEXR file's header (or headers) cannot be given to the library, or empty: an
// attribute larger than the file (the library takes a declared size as it is, so a few bytes
// declaring a text of 600 MB cost that much), or a data window above the side limit (whose
// table of row offsets the library would allocate before anything else).
std::string ExrProblem(std::FILE* file, uint64_t file_bytes) {
  const std::string cut = "its header declares more than the file holds";
  unsigned char version[4];
  if (std::fseek(file, 4, SEEK_SET) != 0 || std::fread(version, 1, 4, file) != 4) return cut;
  const bool multipart = (version[1] & 0x10) != 0;
  const auto text = [&](std::string* out) {
    out->clear();
    for (int c; (c = std::fgetc(file)) != 0;) {
      if (c == EOF || out->size() > 255) return false;
      out->push_back(static_cast<char>(c));
    }
    return true;
  };
  const auto le32 = [](const unsigned char* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
  };
  std::string name, type;
  for (int attributes = 0, headers = 0; attributes < 100000; ++attributes) {
    if (!text(&name)) return cut;
    if (name.empty()) {
      // The end of a header; a multi-part file ends with an empty one.
      if (!multipart || ++headers > 10000) return "";
      const int next = std::fgetc(file);
      if (next == 0 || next == EOF) return "";
      std::ungetc(next, file);
      continue;
    }
    unsigned char size[4];
    if (!text(&type) || std::fread(size, 1, 4, file) != 4) return cut;
    const auto bytes = static_cast<uint32_t>(le32(size));
    const long at = std::ftell(file);
    if (at < 0 || bytes > file_bytes - static_cast<uint64_t>(at)) return cut;
    if (name == "dataWindow" && bytes == 16) {
      unsigned char box[16];
      if (std::fread(box, 1, 16, file) != 16) return cut;
      const int64_t w = int64_t{le32(box + 8)} - le32(box) + 1;
      const int64_t h = int64_t{le32(box + 12)} - le32(box + 4) + 1;
      if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
        return "the image is " + std::to_string(w) + " x " + std::to_string(h) +
               " pixels; a layer image has at most " + std::to_string(kMaxImageSide) + " a side";
      }
    } else if (std::fseek(file, static_cast<long>(bytes), SEEK_CUR) != 0) {
      return cut;
    }
  }
  return cut;
}

HeaderProblem Exr(std::FILE* file, uint64_t file_bytes) {
  const std::string problem = ExrProblem(file, file_bytes);
  return {problem, problem.find("pixels") != std::string::npos};
}

// PNM: "P1" .. "P6", then width, height and (but for bitmaps) maxval as decimal numbers
// between white space and comments. Text formats take at least one character a sample,
// binary ones their samples exactly; a maxval above 65535 is no PNM.
HeaderProblem Pnm(std::FILE* file, uint64_t file_bytes) {
  const std::vector<unsigned char> b = BytesAt(file, 0, 4096);
  if (b.size() < 2) return {kTooShort};
  const int kind = b[1] - '0';
  if (kind < 1 || kind > 6) return {};
  size_t at = 2;
  const auto number = [&](uint64_t* v) {
    for (;;) {
      while (at < b.size() && std::isspace(b[at])) ++at;
      if (at < b.size() && b[at] == '#') {
        while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
        continue;
      }
      break;
    }
    if (at >= b.size() || !std::isdigit(b[at])) return false;
    *v = 0;
    for (; at < b.size() && std::isdigit(b[at]); ++at) {
      *v = std::min<uint64_t>(*v * 10 + (b[at] - '0'), uint64_t{1} << 40);
    }
    return true;
  };
  uint64_t w = 0, h = 0, maxval = 1;
  if (!number(&w) || !number(&h) || (kind != 1 && kind != 4 && !number(&maxval))) return {};
  HeaderProblem problem;
  if (!Sides(static_cast<int64_t>(w), static_cast<int64_t>(h), &problem)) return problem;
  if (maxval > 65535) {
    return {"its maximum value is " + std::to_string(maxval) + "; PNM holds at most 65535"};
  }
  const uint64_t samples = w * h * (kind == 3 || kind == 6 ? 3 : 1);
  const uint64_t need = kind == 4   ? (w + 7) / 8 * h
                        : kind >= 5 ? samples * (maxval > 255 ? 2 : 1)
                                    : samples;
  return NeedBytes(at + need, file_bytes + 1);  // the last sample may end the file
}

// SGI: a 512-byte header, then either the planes' rows one after another or, run-length
// encoded, a table of every row's offset and one of its length, which the reader takes as
// they are.
HeaderProblem Sgi(std::FILE* file, uint64_t file_bytes) {
  const std::vector<unsigned char> b = BytesAt(file, 0, 12);
  if (b.size() < 12) return {kTooShort};
  const bool rle = b[2] == 1;
  const uint64_t bpc = b[3] == 2 ? 2 : 1;
  const uint32_t dimension = Be16(&b[4]);
  const uint64_t w = Be16(&b[6]), h = dimension >= 2 ? Be16(&b[8]) : 1;
  const uint64_t planes = dimension >= 3 ? std::max<uint32_t>(1, Be16(&b[10])) : 1;
  if (!rle) return NeedBytes(512 + w * h * planes * bpc, file_bytes);
  const uint64_t rows = h * planes;
  if (512 + rows * 8 > file_bytes) return {"its run-length tables are longer than the file"};
  const std::vector<unsigned char> tables = BytesAt(file, 512, rows * 8);
  if (tables.size() != rows * 8) return {kTooShort};
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t offset = Be32(&tables[r * 4]), length = Be32(&tables[(rows + r) * 4]);
    if (offset + length > file_bytes) return {"its run-length tables point past the file's end"};
  }
  return {};
}

// Targa: an 18-byte header, an identifier, a colour map, then the pixels, plain or in
// run-length packets of at most 128 pixels each (one byte and one pixel at best).
HeaderProblem Targa(std::FILE* file, uint64_t file_bytes) {
  const std::vector<unsigned char> b = BytesAt(file, 0, 18);
  if (b.size() < 18) return {kTooShort};
  const uint64_t w = Le16(&b[12]), h = Le16(&b[14]), pixel = (b[16] + 7u) / 8u;
  HeaderProblem problem;
  if (!Sides(static_cast<int64_t>(w), static_cast<int64_t>(h), &problem)) return problem;
  const uint64_t map = b[1] != 0 ? Le16(&b[5]) * ((b[7] + 7u) / 8u) : 0;
  const uint64_t pixels = w * h;
  const uint64_t data = b[2] >= 9 ? (pixels + 127) / 128 * (1 + pixel) : pixels * pixel;
  return NeedBytes(18 + b[0] + map + data, file_bytes);
}

// BMP: uncompressed rows (bit fields included) are padded to 4 bytes; run-length encoded
// ones can skip any part of the image, so they have no lower bound.
HeaderProblem Bmp(std::FILE* file, uint64_t file_bytes) {
  const std::vector<unsigned char> b = BytesAt(file, 0, 34);
  if (b.size() < 26) return {kTooShort};
  int64_t w, h;
  uint32_t bits, compression = 0;
  if (Le32(&b[14]) == 12) {
    w = Le16(&b[18]), h = Le16(&b[20]), bits = b.size() >= 26 ? Le16(&b[24]) : 0;
  } else {
    if (b.size() < 34) return {kTooShort};
    w = static_cast<int32_t>(Le32(&b[18])), h = static_cast<int32_t>(Le32(&b[22]));
    bits = Le16(&b[28]), compression = Le32(&b[30]);
  }
  h = h < 0 ? -h : h;
  HeaderProblem problem;
  if (!Sides(w, h, &problem) || w <= 0 || h <= 0) return problem;
  if (compression != 0 && compression != 3 && compression != 6) return {};
  const uint64_t row = (static_cast<uint64_t>(w) * bits + 31) / 32 * 4;
  return NeedBytes(row * static_cast<uint64_t>(h - 1), file_bytes);
}

// Radiance HDR: text lines up to an empty one, the resolution line ("-Y 480 +X 640"), then
// every scanline: flat (4 bytes a pixel) or, 8 to 32767 pixels wide, a 4-byte mark and each
// of the four channels in runs of at most 127 bytes of 2 bytes each at best.
HeaderProblem Hdr(std::FILE* file, uint64_t file_bytes) {
  const std::vector<unsigned char> b = BytesAt(file, 0, 8192);
  size_t at = 0;
  bool blank = false;
  while (at < b.size() && !blank) {
    const size_t start = at;
    while (at < b.size() && b[at] != '\n') ++at;
    blank = at == start;
    ++at;
  }
  if (!blank || at >= b.size()) return {};
  const std::string line(b.begin() + static_cast<long>(at),
                         b.begin() + static_cast<long>(std::min(b.size(), at + 64)));
  char a1[3] = {}, a2[3] = {};
  long long n1 = 0, n2 = 0;
  if (std::sscanf(line.c_str(), "%2s %lld %2s %lld", a1, &n1, a2, &n2) != 4 || n1 <= 0 || n2 <= 0) {
    return {};
  }
  const bool rows_first = a1[1] == 'Y';
  const int64_t w = rows_first ? n2 : n1, h = rows_first ? n1 : n2;
  HeaderProblem problem;
  if (!Sides(w, h, &problem)) return problem;
  const uint64_t scanline = static_cast<uint64_t>(rows_first ? w : h);
  const uint64_t scanlines = static_cast<uint64_t>(rows_first ? h : w);
  const uint64_t best =
      scanline >= 8 && scanline <= 32767 ? 4 + 4 * 2 * ((scanline + 126) / 127) : 4 * scanline;
  return NeedBytes(at + best * scanlines, file_bytes + 1);
}

// JPEG: the frame header (SOF) names the size. Huffman-coded scans take at least one bit
// for every 8 x 8 block of the first channel; the bound here allows an eighth of that, for
// the arithmetic-coded files that can do better.
HeaderProblem Jpeg(std::FILE* file, uint64_t file_bytes) {
  uint64_t at = 2;
  for (int segments = 0; segments < 1000; ++segments) {
    const std::vector<unsigned char> m = BytesAt(file, at, 9);
    if (m.size() < 4 || m[0] != 0xff) return {};
    const int marker = m[1];
    if (marker == 0xff) {
      ++at;
      continue;
    }
    const bool sof =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (sof) {
      if (m.size() < 9) return {kTooShort};
      const uint64_t h = Be16(&m[5]), w = Be16(&m[7]);
      HeaderProblem problem;
      if (!Sides(static_cast<int64_t>(w), static_cast<int64_t>(h), &problem)) return problem;
      const uint64_t blocks = (w + 7) / 8 * ((h + 7) / 8);
      return NeedBytes(at + blocks / 64, file_bytes);
    }
    if (marker == 0xda || marker == 0xd9) return {};
    at += 2 + Be16(&m[2]);
  }
  return {};
}

// DPX: a file header (with the size of the user data that follows it, which the reader
// reads whole as it opens the file) and an image header with the first element's size and
// bits per sample; "SDPX" files are big-endian, "XPDS" little-endian. All ones is a field
// left undefined.
HeaderProblem Dpx(std::FILE* file, uint64_t file_bytes) {
  const std::vector<unsigned char> b = BytesAt(file, 0, 808);
  if (b.size() < 808) return {kTooShort};
  const bool big = b[0] == 'S';
  const auto u32 = [&](size_t at) { return big ? Be32(&b[at]) : Le32(&b[at]); };
  const uint32_t user = u32(32);
  if (user != 0xffffffffu && user > file_bytes) return {"its user data is longer than the file"};
  const uint64_t w = u32(772), h = u32(776);
  HeaderProblem problem;
  if (!Sides(static_cast<int64_t>(w), static_cast<int64_t>(h), &problem)) return problem;
  const uint64_t bits = std::max(1, static_cast<int>(b[803]));
  return NeedBytes(w * h * std::min<uint64_t>(bits, 64) / 8, file_bytes);
}

}  // namespace

HeaderProblem CheckHeader(const std::string& format, std::FILE* file, uint64_t file_bytes) {
  if (format == "openexr") return Exr(file, file_bytes);
  if (format == "pnm") return Pnm(file, file_bytes);
  if (format == "sgi") return Sgi(file, file_bytes);
  if (format == "targa") return Targa(file, file_bytes);
  if (format == "bmp") return Bmp(file, file_bytes);
  if (format == "hdr") return Hdr(file, file_bytes);
  if (format == "jpeg") return Jpeg(file, file_bytes);
  if (format == "dpx") return Dpx(file, file_bytes);
  return {};
}

}  // namespace tavro::host
