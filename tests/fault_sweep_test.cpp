// Every host call of each scenario failing in turn (tests/fault_sweep.h): the command answers
// the failing call's code or succeeds with the baseline result, leaves everything balanced,
// and the instance renders, saves or draws the baseline again afterwards.
#include "tests/fault_sweep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "effect/core/params.h"
#include "host/masks/mask_server.h"
#include "host/params/params.h"
#include "host/project/project.h"
#include "host/session/session.h"
#include "tests/test_module.h"
#include "tests/test_session.h"
#include "tests/tool_run.h"

namespace tavro {
namespace {

using test::FaultPoint;
using test::Scenario;
using test::SweepRun;

std::string Example(const std::string& name) {
  return std::string(TAVRO_SOURCE_DIR) + "/examples/" + name;
}

// The declarations and fresh values, as the store holds them.
std::string Declarations(host::ParamStore& store) {
  std::ostringstream out;
  out << store.Count() << " " << store.OwnedHandles();
  for (const auto& p : store.All()) out << "|" << p->name << ":" << p->def.param_type;
  return out.str();
}

// ---- parameter setup ---------------------------------------------------------------------

// A host after global setup, before the parameters, as Session::Open builds it.
struct SetupInstance {
  SetupInstance() : host(test::BuiltModule()) {}
  host::Host host;
  std::unique_ptr<host::MaskServer> masks;
  std::unique_ptr<host::ParamStore> store;
};

TEST(FaultSweep, ParameterSetup) {
  Scenario<SetupInstance> s;
  s.open = [] {
    auto inst = std::make_unique<SetupInstance>();
    if (inst->host.Call(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE)
      return std::unique_ptr<SetupInstance>();
    inst->masks = std::make_unique<host::MaskServer>(inst->host);
    inst->store = std::make_unique<host::ParamStore>(inst->host);
    return inst;
  };
  s.host = [](SetupInstance& i) -> host::Host& { return i.host; };
  s.run = [](SetupInstance& i) {
    std::string error;
    const PF_Err err = i.store->Setup(&error);
    return SweepRun{err, error};
  };
  s.result = [](SetupInstance& i) { return Declarations(*i.store); };
  s.balanced = [](SetupInstance& i, const std::string& what) {
    test::ExpectStoreBalanced(*i.store, 0, what);
  };
  EXPECT_GT(test::Sweep(s), 0);
}

// ---- loading and saving a project ----------------------------------------------------------

struct ProjectInstance {
  std::unique_ptr<host::Session> session;
  std::string saved;  // the file the last save wrote
};

TEST(FaultSweep, LoadAndSaveAProject) {
  const std::string path = test::Scratch("fault_sweep_saved.json");
  Scenario<ProjectInstance> s;
  s.open = [] {
    auto inst = std::make_unique<ProjectInstance>();
    std::string error;
    inst->session = test::OpenSession(&error);
    EXPECT_TRUE(inst->session) << error;
    if (!inst->session) inst.reset();
    return inst;
  };
  s.host = [](ProjectInstance& i) -> host::Host& { return i.session->host(); };
  s.run = [path](ProjectInstance& i) {
    std::remove(path.c_str());
    i.saved.clear();
    std::string error;
    host::Project project;
    const bool ok = host::LoadProject(Example("ring.json"), &project, &error) &&
                    i.session->ApplyProject(std::move(project), &error) &&
                    i.session->Save(path, host::CurveForm::kPoints, &error);
    // A failed save writes nothing.
    i.saved = test::ReadFile(path);
    if (!ok) {
      EXPECT_EQ(i.saved, "") << error;
    }
    return test::FromMessage(ok, error);
  };
  s.result = [](ProjectInstance& i) { return i.saved; };
  s.balanced = [](ProjectInstance& i, const std::string& what) {
    test::ExpectStoreBalanced(i.session->params(), 0, what);
    EXPECT_EQ(i.session->masks().OutstandingPaths(), 0) << what;
  };
  EXPECT_GT(test::Sweep(s), 0);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tavro
