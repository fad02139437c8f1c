// The tavro tool: `tavro info` run as a user runs it, and the parameter table that
// `tavro params` prints, driven with the host's fault injection.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "effect/core/param_index.h"
#include "effect/shell/registration.h"
#include "host/session/session.h"
#include "tests/test_session.h"
#include "tests/tool_run.h"
#include "tools/report/params_format.h"

namespace tavro {
namespace {

using test::ReadFile;
using test::Scratch;
using test::Tool;
using test::ToolRun;

TEST(TavroInfo, PrintsTheCheckedRegistrationAndAbout) {
  const ToolRun r = Tool(std::string("info --module '") + TAVRO_MODULE_PATH + "'");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* line :
       {"  Display name         VRD Tavro\n", "  Match name           QSTavro\n",
        "  Category             Tessaly Systems FX\n", "  Entry point          MainEntry\n",
        "  Kind                 eFKT (effect)\n", "  Built for interface  13.28\n",
        "  Effect version       1.6.0 release build 0 (0x000B0600)\n",
        "  Record version       2.0\n", "  Global flags         0x06088240\n",
        "PF_OutFlag_SEND_UPDATE_PARAMS_UI\n", "  Global flags 2       0x08001400\n",
        "PF_OutFlag2_SUPPORTS_THREADED_RENDERING\n",
        "  Support              https://tavro.example.org/support\n",
        "  Checked              the record agrees",
        "About\n  Linevo 1.3.3\n  VRD Tavro, v1.6  (Win x64)\n\n"
        "  Distribute multiple instances of a layer along a path.\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
  }
}

TEST(TavroInfo, UnloadableModuleIsAClearErrorWithExitCode1) {
  const ToolRun r = Tool("info --module /nonexistent/Tavro.so");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot load the module"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/nonexistent/Tavro.so"), std::string::npos) << r.err;
  EXPECT_EQ(Tool("info --help").exit_code, 0);
}

// A module file whose record was changed after it was built no longer matches what its
// code announces; info must say so rather than print the record as if it were true.
TEST(TavroInfo, RecordThatDisagreesWithTheModuleIsAnError) {
  std::string file = ReadFile(TAVRO_MODULE_PATH);
  const auto& record = kRegistrationRecord;
  const size_t at = file.find(std::string(record.begin(), record.end()));
  ASSERT_NE(at, std::string::npos);
  file[at + 242 + 16 + 1] = 'X';  // the match name's first character
  const std::string path = Scratch("TavroChanged.so");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;

  const ToolRun r = Tool("info --module '" + path + "'");
  std::remove(path.c_str());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("inconsistently"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("match name: record \"XSTavro\", callback \"QSTavro\""), std::string::npos)
      << r.err;
}

// The image and movie libraries are loaded when a command first needs them: `info` and `plan`
// of a project without image layers never do, and a render to PNG neither (libpng writes it);
// a render to TIFF does, and its file is whole.
TEST(TavroInfo, CommandsThatReadNoImageStartWithoutTheImageLibraries) {
  const std::string ring = std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json";
  const std::string dir = Scratch("lazy_media");
  const struct {
    std::string args;
    bool loads;
  } runs[] = {
      {"info", false},
      {"plan '" + ring + "' --frame 3", false},
      {"render '" + ring + "' --frames 0 --downsample 8 -q -o '" + dir + "/f.png'", false},
      {"render '" + ring + "' --frames 0 --downsample 8 -q -o '" + dir + "/f.tif'", true},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.args);
    // The dynamic loader names each object it maps on stderr.
    const std::string err = Scratch("lazy_media_err.txt");
    const int status =
        std::system(("LD_DEBUG=files TAVRO_MODULE='" + std::string(TAVRO_MODULE_PATH) + "' '" +
                     TAVRO_TOOL_PATH + "' " + r.args + " >/dev/null 2>'" + err + "'")
                        .c_str());
    const std::string loaded = ReadFile(err);
    std::remove(err.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << loaded.substr(0, 400);
    for (const char* library : {"libOpenImageIO", "libavcodec"})
      EXPECT_EQ(loaded.find(library) != std::string::npos, r.loads) << library;
  }
  EXPECT_TRUE(ReadFile(dir + "/f.tif").size() > 0);
  std::filesystem::remove_all(dir);
}

// ---- the parameter table -----------------------------------------------------------------

// A value the module cannot give is reported as a failure, not shown as if it were one, and
// the rest of the table is still written.
TEST(ParamsTable, AValueTheModuleCannotGiveFailsTheTable) {
  struct Case {
    const char* what;
    bool keyed;  // keyframed, and shown between the keyframes: the module must blend
    const char* row;
    const char* error;
  };
  const Case cases[] = {
      {"a blend the module cannot make", true, "(no value)",
       "no value for \"Opacity (TP)\": error 4 (out of memory)"},
      {"a curve the module cannot flatten", false, "unreadable (error 4 (out of memory))",
       "\"Opacity (TP)\": the module cannot flatten the curve (error 4 (out of memory))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto s = tavro::test::OpenSession(&error);
    ASSERT_TRUE(s) << error;
    host::ParamStore& store = s->params();
    host::Param& p = *store.At(kParamOpacityTP);
    if (c.keyed) {
      host::ParamValue a, b;
      ASSERT_EQ(store.arb().Copy(p.def.u.arb_d, p.value.arb, &a.arb), PF_Err_NONE);
      ASSERT_EQ(store.arb().Copy(p.def.u.arb_d, p.value.arb, &b.arb), PF_Err_NONE);
      store.SetKeys(p, {host::Keyframe{0, a}, host::Keyframe{1, b}});
      ASSERT_TRUE(s->SetFrame(15));
    }
    // Every curve the module reads needs a handle of its own.
    s->host().faults().FailFrom(host::kind::kHandleNew, 1);
    std::ostringstream out;
    EXPECT_FALSE(tool::WriteParamsTable(*s, "test", out, &error));
    s->host().faults().Clear();
    EXPECT_EQ(error, c.error);
    const std::string table = out.str();
    const size_t name = table.find(" Opacity (TP)");
    ASSERT_NE(name, std::string::npos) << table;
    const size_t start = table.rfind('\n', name) + 1;
    const std::string row = table.substr(start, table.find('\n', name) - start);
    EXPECT_NE(row.find(c.row), std::string::npos) << row;
    EXPECT_NE(table.find(" Size (TS)"), std::string::npos) << table;  // a later row
  }
}

}  // namespace
}  // namespace tavro
