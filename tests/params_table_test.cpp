// The table `tavro params` prints: a value the module cannot give is reported as a failure,
// not shown as if it were one, and the rest of the table is still written.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "effect/shell/params.h"
#include "host/session.h"
#include "tools/params_format.h"

namespace tavro {
namespace {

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
    host::SessionOptions options;
    options.module_path = TAVRO_MODULE_PATH;
    std::string error;
    auto s = host::Session::Open(options, &error);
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
    EXPECT_NE(out.str().find(" Opacity (TP)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(c.row), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(" Size (TS)"), std::string::npos) << out.str();  // a later row
  }
}

}  // namespace
}  // namespace tavro
