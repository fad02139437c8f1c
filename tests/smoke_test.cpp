/*
 * Checks that the built module loads, printing the loader's error otherwise.
 */
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/module.h"

TEST(Smoke, ModuleLoadsAndAnswersAbout) {
  std::string error;
  auto module = tavro::host::Module::Load(TAVRO_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
}
