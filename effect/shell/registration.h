// The registration record: the bytes a host reads from the module file before it runs any
// of its code. Built at compile time from the identity constants, so the Windows resource,
// the Linux section and the registration callback cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "effect/core/identity.h"

namespace tavro {

inline constexpr uint32_t kRegistrationVendor = FourCC("8BIM");
static_assert(uint32_t(kKindEffect) == 0x65464B54);

namespace registration {

// Writes nothing, only measures: the first pass over the description sizes the array.
class Counter {
 public:
  constexpr void Byte(uint8_t) { ++size_; }
  constexpr std::size_t Size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

template <std::size_t N>
class Writer {
 public:
  constexpr void Byte(uint8_t b) { bytes_[size_++] = b; }
  constexpr std::size_t Size() const { return size_; }
  constexpr const std::array<uint8_t, N>& Bytes() const { return bytes_; }

 private:
  std::array<uint8_t, N> bytes_{};
  std::size_t size_ = 0;
};

template <class Out>
constexpr void PutU16(Out& out, uint16_t v) {
  out.Byte(uint8_t(v));
  out.Byte(uint8_t(v >> 8));
}

template <class Out>
constexpr void PutU32(Out& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.Byte(uint8_t(v >> shift));
}

constexpr std::size_t TextLength(const char* s) { return std::char_traits<char>::length(s); }

constexpr uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// One property: vendor, key, id 0, the length field, then the value zero-filled up to a
// multiple of 4. The length field is the padded length unless exact is set ('eINF' declares
// its two bytes but still occupies four).
template <class Out, class Value>
constexpr void PutProperty(Out& out, uint32_t key, uint32_t value_length, bool exact,
                           Value&& value) {
  PutU32(out, kRegistrationVendor);
  PutU32(out, key);
  PutU32(out, 0);
  const uint32_t padded = RoundUp4(value_length);
  PutU32(out, exact ? value_length : padded);
  value(out);
  for (uint32_t i = value_length; i < padded; ++i) out.Byte(0);
}

template <class Out>
constexpr void PutPascal(Out& out, uint32_t key, const char* text) {
  const std::size_t n = TextLength(text);
  // A length byte cannot say more; throwing here stops compilation.
  if (n > 255) throw "Pascal string longer than 255 characters";
  PutProperty(out, key, uint32_t(n + 1), false, [&](Out& o) {
    o.Byte(uint8_t(n));
    for (std::size_t i = 0; i < n; ++i) o.Byte(uint8_t(text[i]));
  });
}

template <class Out>
constexpr void PutCString(Out& out, uint32_t key, const char* text) {
  const std::size_t n = TextLength(text);
  PutProperty(out, key, uint32_t(n + 1), false, [&](Out& o) {
    for (std::size_t i = 0; i <= n; ++i) o.Byte(uint8_t(text[i]));
  });
}

template <class Out>
constexpr void PutWord(Out& out, uint32_t key, uint32_t value) {
  PutProperty(out, key, 4, false, [&](Out& o) { PutU32(o, value); });
}

template <class Out>
constexpr void PutVersionPair(Out& out, uint32_t key, uint16_t major, uint16_t minor) {
  PutProperty(out, key, 4, false, [&](Out& o) {
    PutU16(o, major);
    PutU16(o, minor);
  });
}

inline constexpr uint32_t kPropertyCount = 13;

// The one description of the record. Its properties, in the order the host expects them.
template <class Out>
constexpr void Describe(Out& out) {
  PutU16(out, 1);  // record version
  PutU32(out, 0);  // reserved
  PutU32(out, kPropertyCount);
  PutWord(out, FourCC("kind"), uint32_t(kKindEffect));
  PutPascal(out, FourCC("name"), kDisplayName);
  PutPascal(out, FourCC("catg"), kCategory);
  PutCString(out, FourCC("8664"), kEntryPointName);
  PutVersionPair(out, FourCC("ePVR"), 2, 0);
  PutVersionPair(out, FourCC("eSVR"), uint16_t(kBuiltForMajor), uint16_t(kBuiltForMinor));
  PutWord(out, FourCC("eVER"), kEffectVersion);
  PutProperty(out, FourCC("eINF"), 2, true, [](Out& o) { PutU16(o, 0); });
  PutWord(out, FourCC("eGLO"), uint32_t(kGlobalOutFlags));
  PutWord(out, FourCC("eGL2"), uint32_t(kGlobalOutFlags2));
  PutPascal(out, FourCC("eMNA"), kMatchName);
  PutWord(out, FourCC("aeFL"), 0);  // reserved info: 0 here, 8 in the registration callback
  PutPascal(out, FourCC("eURL"), kSupportURL);
}

constexpr std::size_t Measure() {
  Counter c;
  Describe(c);
  return c.Size();
}

template <std::size_t N>
constexpr std::array<uint8_t, N> Build() {
  Writer<N> w;
  Describe(w);
  return w.Bytes();
}

}  // namespace registration

inline constexpr std::size_t kRegistrationSize = registration::Measure();
inline constexpr std::array<uint8_t, kRegistrationSize> kRegistrationRecord =
    registration::Build<kRegistrationSize>();

}  // namespace tavro
