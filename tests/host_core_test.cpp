// The host core's accounting and fault injection that the other tests rely on, module
// loading, and the decoder of registration records.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "host/core/cpus.h"
#include "host/core/files.h"
#include "host/core/host.h"
#include "host/core/module.h"
#include "host/core/registration.h"
#include "host/core/text.h"
#include "tests/test_module.h"

namespace {

using tavro::host::DecodeRegistration;
using tavro::host::Faults;
using tavro::host::Host;
using tavro::host::Module;
using tavro::host::Registration;

// ---- text for messages -------------------------------------------------------------------

TEST(HostText, TextThatIsNotUtf8IsShownByItsBytes) {
  using tavro::host::IsUtf8;
  using tavro::host::Quote;
  // One sequence of each valid length above one byte: two bytes for U+00E9, three for U+20AC, four
  // for U+1F600.
  EXPECT_TRUE(IsUtf8("plain, \xc3\xa9, \xe2\x82\xac, \xf0\x9f\x98\x80"));
  // In order: a byte that UTF-8 has no use for, a lead byte with nothing after it, an overlong
  // form of '/', the surrogate U+D800, and U+110000, one past the last code point. The last three
  // have well-formed lead and continuation bits, so a check of the bit patterns alone would let
  // them through.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(IsUtf8(bad)) << Quote(bad);
  // The stray 0xff becomes the four characters \xff, while the quote, backslash and newline get
  // their usual escapes and the valid two-byte letter passes through unchanged.
  EXPECT_EQ(Quote("a\xff\"b\\\n\xc3\xa9"), "\"a\\xff\\\"b\\\\\\n\xc3\xa9\"");
  // The explicit length of 3 keeps the zero byte in the string; built from the literal alone, it
  // would end after "x".
  EXPECT_EQ(Quote(std::string("x\0y", 3)), "\"x\\u0000y\"");
}

TEST(HostText, LowerChangesOnlyAsciiLetters) {
  // The capital letter C3 89 must not become C3 A9: lowering works on ASCII letters and leaves the
  // bytes of other characters alone.
  EXPECT_EQ(tavro::host::Lower("Start %.PNG \xc3\x89t\xc3\xa9"), "start %.png \xc3\x89t\xc3\xa9");
  // A known code gets its meaning in brackets, an unknown one just its number. Both keep the
  // "error N" form that FromMessage in tests/fault_sweep.h searches for to recover a code from a
  // message.
  EXPECT_EQ(tavro::host::DescribeError(PF_Interrupt_CANCEL), "error 517 (cancelled)");
  EXPECT_EQ(tavro::host::DescribeError(12345), "error 12345");
}

TEST(HostText, HexColoursAreSixOrEightDigitsAfterAHash) {
  // has_alpha is kept apart from a, because six digits give an alpha of 255 just as an explicit
  // "ff" would; the flag tells whether the text named one.
  struct Case {
    const char* text;
    bool ok;
    int r, g, b, a;
    bool has_alpha;
  };
  // "#FFa0C1" mixes cases and reads as 0xFF, 0xA0, 0xC1, so 255, 160, 193. "# ff000" and "#+f0000"
  // have the right length of seven characters, but the blank and the sign, which strtol-like
  // parsers skip or accept, must count as bad digits.
  const Case cases[] = {
      {"#000000", true, 0, 0, 0, 255, false},    {"#FFa0C1", true, 255, 160, 193, 255, false},
      {"#10203040", true, 16, 32, 48, 64, true}, {"#fff", false, 0, 0, 0, 0, false},
      {"ff0000", false, 0, 0, 0, 0, false},      {"#ff00000", false, 0, 0, 0, 0, false},
      {"#ff00g0", false, 0, 0, 0, 0, false},     {"# ff000", false, 0, 0, 0, 0, false},
      {"#+f0000", false, 0, 0, 0, 0, false},     {"", false, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    const auto got = tavro::host::ParseHexColour(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    // A refused text has no colour to look at; reading through the empty optional would be
    // undefined.
    if (!c.ok) continue;
    EXPECT_EQ((std::array<int, 4>{got->r, got->g, got->b, got->a}),
              (std::array<int, 4>{c.r, c.g, c.b, c.a}))
        << c.text;
    EXPECT_EQ(got->has_alpha, c.has_alpha) << c.text;
  }
}

// ---- the processors a render may use --------------------------------------------------------

TEST(AvailableCpus, QuotasAreRoundedUpAndNoQuotaIsNone) {
  // cpu_max is a quota and a period, as in the cgroup v2 file cpu.max; cpus is the expected count,
  // where 0 stands for "no limit known".
  struct Case {
    const char* cpu_max;
    int cpus;
  };
  // 150000 of every 100000 is one and a half processors and rounds up to 2; 50000 is half of one
  // and gives 1, which must stay distinct from the 0 of no quota. Text that does not parse, a
  // period of zero and a negative quota also give 0, so bad input never turns into a limit.
  const Case cases[] = {
      {"400000 100000", 4}, {"150000 100000", 2}, {"50000 100000", 1}, {"max 100000", 0}, {"", 0},
      {"12x 100000", 0},    {"100000 0", 0},      {"-1 100000", 0}};
  for (const Case& c : cases) EXPECT_EQ(tavro::host::CpusOfCpuMax(c.cpu_max), c.cpus) << c.cpu_max;
  EXPECT_EQ(tavro::host::CpusOfQuota(-1, 100000), 0);  // v1's "no quota"
  EXPECT_EQ(tavro::host::CpusOfQuota(300000, 100000), 3);
}

// A child bound to fewer processors than the machine has counts only those, as a process
// started under taskset does.
TEST(AvailableCpus, FollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> mine;
  // The allowed processors need not start at 0 or be consecutive, so their numbers are collected
  // and the child binds itself to ones from this list.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) mine.push_back(c);
  // An upper bound, not an equality: the mask is one limit on the count, and the answer may be
  // lower than it allows.
  EXPECT_LE(tavro::host::AvailableCpus(), static_cast<int>(mine.size()));
  for (size_t n : {size_t{1}, size_t{2}}) {
    if (n > mine.size()) continue;
    // The binding is done in a child so that this process keeps its own mask for the next round
    // and for later tests.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < n; ++i) CPU_SET(mine[i], &some);
      // Exit code 100 marks a failed binding and cannot be mistaken for the expected counts 1 and
      // 2. _exit leaves without running the exit handlers or flushing the buffers that the child
      // inherited from the test program.
      if (sched_setaffinity(0, sizeof some, &some) != 0) _exit(100);
      _exit(tavro::host::AvailableCpus());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to compare, so that case is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(n));
  }
}

// ---- files the host writes -----------------------------------------------------------------

// Frames of a render: each written and flushed under its own temporary name, then committed
// in order; one not committed leaves nothing, and a failed commit leaves the old file.
TEST(PendingFile, FramesAreCommittedInOrderAndWhatIsNotCommittedLeavesNothing) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folders; the
  // remove_all below clears what an earlier process with the same id may have left.
  const fs::path dir = fs::path(::testing::TempDir()) / ("pending_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // f1 exists beforehand, so the failed commit further down has old contents to preserve; f0 and
  // f2 start out absent.
  write((dir / "f1").string(), "old 1");
  std::string error;
  tavro::host::PendingFile frames[3];
  const char* const names[] = {"f0", "f1", "f2"};
  const char* const texts[] = {"frame 0", "frame 1", "frame 2"};
  // All three frames are begun, written and flushed before the first commit, so three temporary
  // files exist side by side and their names must not collide.
  for (int i = 0; i < 3; ++i) {
    const std::string path = (dir / names[i]).string();
    ASSERT_TRUE(frames[i].Begin(path, &error)) << error;
    EXPECT_EQ(frames[i].path(), path);
    // The temporary file lies in the target's own folder. Searching backwards from position 0 can
    // match only at the start, which makes this a prefix test.
    EXPECT_EQ(frames[i].temp().rfind((dir / ".tavro-save.").string(), 0), 0u) << frames[i].temp();
    write(frames[i].temp(), texts[i]);
    ASSERT_TRUE(frames[i].Sync(&error)) << error;
  }
  ASSERT_TRUE(frames[0].Commit(&error)) << error;
  // A committed frame gives up its temporary name, so nothing is left for it to remove later.
  EXPECT_TRUE(frames[0].temp().empty());
  // Frame 1's temporary file vanished: its commit fails and f1 stays as it was.
  fs::remove(frames[1].temp());
  EXPECT_FALSE(frames[1].Commit(&error));
  EXPECT_EQ(error, "No such file or directory");
  // Frame 2 was complete and flushed but is given up: neither f2 nor its temporary file may
  // remain, which the file count below confirms.
  frames[2].Discard();
  EXPECT_EQ(read(dir / "f0"), "frame 0");
  EXPECT_EQ(read(dir / "f1"), "old 1");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);  // f0 and f1: no temporary file left
  fs::remove_all(dir);
}

// ---- the host core's own accounting ------------------------------------------------------

TEST(Faults, FailNthCountsFromNowAndFailFromKeepsFailing) {
  // The first hit comes before anything is armed. FailNth("k", 2, 7) must not count it: the next
  // hit passes, the one after answers 7, and the third passes again because the fault fires once.
  Faults f;
  f.Hit("k");
  f.FailNth("k", 2, 7);
  EXPECT_FALSE(f.Hit("k"));
  EXPECT_EQ(f.Hit("k"), 7);
  EXPECT_FALSE(f.Hit("k"));
  // With no code given, the fault answers PF_Err_OUT_OF_MEMORY. Kinds are independent: the hits on
  // "k" do not bring "j" closer to failing.
  f.FailFrom("j", 2);
  EXPECT_FALSE(f.Hit("j"));
  EXPECT_EQ(f.Hit("j"), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(f.Hit("j"), PF_Err_OUT_OF_MEMORY);
  // Hits are counted whether they fail or not, and from the start rather than from the arming: one
  // before FailNth and three after it make 4.
  EXPECT_EQ(f.Count("k"), 4);
  // Without this the open-ended fault on "j" would fail the next hit too.
  f.Clear();
  EXPECT_FALSE(f.Hit("j"));
}

TEST(SuiteRegistry, RefusalsLeaveNullAndStrayReleasesAreCounted) {
  // The registry goes on consulting this object, as the fault armed on it below shows, so it is
  // declared first and destroyed last.
  Faults faults;
  tavro::host::SuiteRegistry registry(faults);
  const int table = 0;
  registry.Provide("S", 1, &table);
  // Starts out non-null, so that the check after the first refusal proves the registry cleared it
  // and did not just leave it alone.
  const void* suite = &table;
  EXPECT_NE(registry.Acquire("S", 2, &suite), kSPNoError);
  EXPECT_EQ(suite, nullptr);
  faults.FailNth(tavro::host::kind::kSuiteAcquire, 1);
  EXPECT_NE(registry.Acquire("S", 1, &suite), kSPNoError);
  EXPECT_EQ(suite, nullptr);
  EXPECT_EQ(registry.Acquire("S", 1, &suite), kSPNoError);
  EXPECT_EQ(suite, &table);
  // Three acquires were tried and one succeeded; the refused ones must not enter the books, or a
  // caller that rightly releases nothing would look unbalanced.
  EXPECT_EQ(registry.Outstanding().size(), 1u);
  EXPECT_EQ(registry.Release("S", 1), kSPNoError);
  // The single acquire is already released, so this second release is refused and counted as
  // unmatched without driving the outstanding count below zero.
  EXPECT_NE(registry.Release("S", 1), kSPNoError);
  EXPECT_EQ(registry.UnmatchedReleases(), 1);
  EXPECT_TRUE(registry.Outstanding().empty());
}

TEST(HandleTable, TracksLiveHandlesMisusesAndInjectedFailures) {
  Faults faults;
  tavro::host::HandleTable handles(faults);
  PF_Handle h = handles.New(16);
  ASSERT_NE(h, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(handles.Lock(h));
  // New memory reads as zeros: all 16 bytes are counted, not just the first.
  EXPECT_EQ(std::count(bytes, bytes + 16, 0), 16);
  handles.Unlock(h);
  handles.Dispose(h);
  // Disposing twice is deliberate. The table must recognise the dead handle and record one misuse,
  // leaving the live count at 0.
  handles.Dispose(h);
  EXPECT_EQ(handles.Misuses(), 1);
  EXPECT_EQ(handles.Live(), 0u);
  faults.FailNth(tavro::host::kind::kHandleNew, 1);
  EXPECT_EQ(handles.New(8), nullptr);
}

// The math callbacks are counted per function, and a fault is a NaN, as a suite and the
// utility callbacks alike answer it.
TEST(AnsiMath, CountedPerFunctionAndAFaultIsNaN) {
  Host host(tavro::test::BuiltModule());
  // The math callbacks take numbers and no host, so they find the host whose faults and counts
  // apply through the current scope.
  Host::Scope scope(&host);
  const PF_ANSICallbacks& utils = host.In().utils->ansi;
  const void* table = nullptr;
  ASSERT_EQ(host.suites().Acquire(kPFANSISuite, kPFANSISuiteVersion1, &table), kSPNoError);
  const auto* suite = static_cast<const PF_ANSISuite1*>(table);
  EXPECT_DOUBLE_EQ(utils.cos(0), 1.0);
  EXPECT_DOUBLE_EQ(suite->sin(0.5), std::sin(0.5));
  EXPECT_DOUBLE_EQ(suite->atan2(1, 1), std::atan2(1, 1));
  // The count runs over both routes to the function: the suite's cos below is the first call and
  // passes, the utility callback's is the second and gives NaN, and the third is normal again.
  host.faults().FailNth(tavro::host::kind::kAnsiCos, 2);
  EXPECT_DOUBLE_EQ(suite->cos(0), 1.0);
  EXPECT_TRUE(std::isnan(utils.cos(0)));
  EXPECT_DOUBLE_EQ(utils.cos(0), 1.0);
  // One cos before the fault was armed and three after it, the failing one included; the sin call
  // is counted under its own kind.
  EXPECT_EQ(host.faults().Count(tavro::host::kind::kAnsiCos), 4);
  EXPECT_EQ(host.faults().Count(tavro::host::kind::kAnsiSin), 1);
  host.suites().Release(kPFANSISuite, kPFANSISuiteVersion1);
}

// The Info panel keeps what the module shows, a null text as an empty one; a fault shows
// nothing and answers its code.
TEST(InfoPanel, KeepsTheTextsShownThroughTheAdvAppSuite) {
  Host host(tavro::test::BuiltModule());
  Host::Scope scope(&host);
  const void* table = nullptr;
  ASSERT_EQ(host.suites().Acquire(kPFAdvAppSuite, kPFAdvAppSuiteVersion1, &table), kSPNoError);
  const auto* suite = static_cast<const PF_AdvAppSuite1*>(table);
  EXPECT_EQ(suite->PF_InfoDrawText3Plus("VRD Tavro", nullptr, "Duplicate init!", nullptr, nullptr),
            PF_Err_NONE);
  // A code other than the default out of memory, so the answer below shows that the given code is
  // passed through.
  host.faults().FailNth(tavro::host::kind::kInfoDrawText3Plus, 1, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(suite->PF_InfoDrawText3Plus("lost", "", "", "", ""), PF_Err_INTERNAL_STRUCT_DAMAGED);
  const auto shown = host.info().Shown();
  // Only the first text was kept, though the count below is 2: a failing call is counted but shows
  // nothing.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (tavro::host::InfoTexts{"VRD Tavro", "", "Duplicate init!", "", ""}));
  EXPECT_EQ(host.faults().Count(tavro::host::kind::kInfoDrawText3Plus), 2);
  host.suites().Release(kPFAdvAppSuite, kPFAdvAppSuiteVersion1);
  // Outside any call of this host there is no panel to write to.
  Host::Scope none(nullptr);
  EXPECT_EQ(suite->PF_InfoDrawText3Plus("x", "", "", "", ""), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(HostScope, RestoresThePreviousHost) {
  Host a(tavro::test::BuiltModule());
  Host b(tavro::test::BuiltModule());
  {
    Host::Scope outer(&a);
    {
      // Scopes nest, and leaving the inner one must bring back a, not null; leaving the outer one
      // brings back the null that was there before.
      Host::Scope inner(&b);
      EXPECT_EQ(Host::Current(), &b);
    }
    EXPECT_EQ(Host::Current(), &a);
  }
  EXPECT_EQ(Host::Current(), nullptr);
}

// Overwrites four bytes, lowest first, so 200 becomes C8 00 00 00. There is no bounds check: at +
// 3 must lie inside the vector.
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}

// Each damage must be refused with a message saying where, and (under the sanitizers)
// without reading a byte outside the record.
TEST(DecodeRegistration, DamagedRecordsAreRefusedWithoutReadingOutOfBounds) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  };
  // The offsets are those of the built module's own record and must be updated if its properties
  // change. A 10-byte header holds the count at byte 6; in each property the vendor is at +0, the
  // key at +4, the length at +12 and the value at +16. Cut to 310 bytes, the property at 286 keeps
  // 310 - 286 - 16 = 8 of its 36. A length of 0xFFFFFFFF rounded up to a multiple of four wraps to
  // 0 in 32 bits, so it must be checked before padding. Keys are stored last letter first, so 'O'
  // at 222 + 4 yields a second 'eGLO'.
  const Case cases[] = {
      {"shorter than the header", [](auto& b) { b.resize(9); }, "10-byte header"},
      {"cut inside a property", [](auto& b) { b.resize(310); },
       "'eURL' at byte 286 declares 36 bytes, only 8"},
      {"cut between properties", [](auto& b) { b.resize(286); }, "property 13 at byte 286"},
      {"count larger than the bytes", [](auto& b) { PutU32(&b, 6, 0xFFFFFFFF); }, "cannot fit"},
      {"length past the end", [](auto& b) { PutU32(&b, 286 + 12, 200); }, "only 36 remain"},
      {"length that wraps when padded", [](auto& b) { PutU32(&b, 10 + 12, 0xFFFFFFFF); },
       "declares 4294967295 bytes"},
      {"Pascal length past its value", [](auto& b) { b[30 + 16] = 40; },
       "'name' at byte 30: Pascal string of 40"},
      {"C string without terminator",
       [](auto& b) { std::fill(b.begin() + 94 + 16, b.begin() + 94 + 28, 'x'); },
       "'8664' at byte 94: C string without"},
      {"wrong vendor", [](auto& b) { b[162] = 'X'; }, "'eVER' at byte 162 has vendor"},
      {"word property too short", [](auto& b) { PutU32(&b, 202 + 12, 2); },
       "'eGLO' at byte 202: value of 2 bytes"},
      {"required property missing", [](auto& b) { b[242 + 4] = 'X'; }, "no 'eMNA' property"},
      {"duplicated property", [](auto& b) { b[222 + 4] = 'O'; }, "'eGLO' at byte 222: appears"},
      {"trailing bytes", [](auto& b) { b.push_back(0); }, "1 bytes after the last property"},
      {"record version", [](auto& b) { b[0] = 2; }, "record version 2"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so damages do not add up and the module's own record stays whole.
    std::vector<uint8_t> bytes = tavro::test::BuiltModule().RegistrationBytes();
    c.damage(bytes);
    Registration r;
    std::string error;
    EXPECT_FALSE(DecodeRegistration(bytes, &r, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// A damaged module file gives an error, never a read outside the file.
TEST(ReadElfSection, DamagedFilesAreRefused) {
  std::ifstream in(TAVRO_MODULE_PATH, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 64-bit ELF header is 64 bytes long; the cut at 64 and the patches, which end at byte 0x40,
  // rely on the file being longer.
  ASSERT_GT(good.size(), 64u);
  // Returns a copy of the good file with width bytes at the given offset replaced, lowest byte
  // first, so one field is wrong and the rest stays valid.
  auto patched = [&](size_t at, uint64_t value, size_t width) {
    std::string s = good;
    for (size_t i = 0; i < width; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The patched fields are the ELF header's section table offset, section count and name table
  // index. The offset used is 2^64 - 9: adding even one 64-byte entry wraps to 55, so an end
  // computed without an overflow check would seem to lie inside the file.
  const Case cases[] = {
      {"empty", ""},
      {"not ELF", "this is text, not a module"},
      {"header only", good.substr(0, 64)},
      {"cut before the section table", good.substr(0, good.size() / 2)},
      {"section table offset past the end", patched(0x28, ~uint64_t{0} - 8, 8)},
      {"section count too large", patched(0x3C, 0xFFFF, 2)},
      {"name table index out of range", patched(0x3E, 0xFFFF, 2)},
  };
  const std::string path =
      ::testing::TempDir() + "/" + std::to_string(getpid()) + "_damaged_module.so";
  for (const Case& c : cases) {
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before
    // ReadElfSection opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(tavro::host::ReadElfSection(path, kPiPLElfSection, &bytes, &error)) << c.what;
    EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(Module::Load(::testing::TempDir() + "/no_such_module.so", &error));
  EXPECT_FALSE(error.empty());
}

// What the system loader would map is checked against the file first: a cut copy of the
// module is refused with a message, never a fault inside the loader; only regular files are
// read; a name without a folder is the file of that name, not a system library.
TEST(ModuleLoad, FilesTheLoaderCannotTakeAreRefusedFirst) {
  std::ifstream in(TAVRO_MODULE_PATH, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string dir = ::testing::TempDir() + "/" + std::to_string(getpid()) + "_modules";
  std::filesystem::create_directories(dir);
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so the file type
  // has to be checked first or the test would hang.
  const std::string fifo = dir + "/fifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    const char* message;
  };
  // Returns the full path it wrote, so the table below creates its files while it is being
  // initialised.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    return dir + "/" + name;
  };
  // Both cut copies keep a valid header, so they pass as ELF and must be caught by comparing
  // segments with the file's size. Touching a mapped page beyond the end of a file raises SIGBUS,
  // which no error return could report.
  const Case cases[] = {
      {"cut at 4096 bytes", write("cut4096.so", good.substr(0, 4096)), "cut short: segment"},
      {"cut at half", write("half.so", good.substr(0, good.size() / 2)), "cut short: segment"},
      {"a FIFO", fifo, "not a regular file"},
      {"a folder", dir, "not a regular file"},
      {"text", write("text.so", "not a module at all"), "not a 64-bit ELF file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Module::Load(c.path, &error)) << c.what;
    EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  // Run from the module's folder, its bare name loads that file.
  const auto cwd = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back below before other tests
  // run.
  std::filesystem::current_path(std::filesystem::path(TAVRO_MODULE_PATH).parent_path());
  std::string error;
  const std::string name = std::filesystem::path(TAVRO_MODULE_PATH).filename().string();
  EXPECT_TRUE(Module::Load(name, &error)) << error;
  // The system loader would find this name on its own search path, so a refusal shows that a bare
  // name is looked up in the current folder.
  EXPECT_FALSE(Module::Load("libc.so.6", &error));  // not in this folder
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

}  // namespace
