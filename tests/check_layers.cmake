# scripts/check-layers: passes on this tree, and fails on a small tree for each way an include
# can run against the layers.
# Run by CTest with -DSOURCE_DIR=<source> -DWORK_DIR=<dir>.

set(check ${SOURCE_DIR}/scripts/check-layers)
execute_process(COMMAND ${check} ${SOURCE_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "this tree breaks its layers:\n${err}")
endif()

# Each case: a file, the include it holds, and a text the complaint must contain; the
# second list holds includes that are allowed.
set(refused
    "effect/core/a.h|effect/path/path_geometry.h|effect/core may include only effect/{core}"
    "effect/path/a.cpp|effect/shell/main_entry.h|effect/path may include only"
    "effect/curve/a.cpp|effect/path/path_geometry.h|effect/curve may include only"
    "effect/path/a.h|host/core/host.h|effect/ may not include host/"
    "host/core/a.cpp|effect/core/param_index.h|host/ may not include effect/"
    "host/params/a.cpp|host/project/project.h|host/params may include only"
    "tools/a.cpp|effect/core/param_index.h|tools/ may not include effect/"
    "hostapi/a.h|effect/core/param_index.h|hostapi/ may not include effect/"
    "host/session/a.cpp|probe/plan_probe.h|host/ may not include probe/"
    "effect/shell/a.cpp|probe/plan_probe.h|effect/ may not include probe/")
set(accepted
    "effect/shell/a.cpp|effect/ui/curve_ui.h"
    "effect/path/a.cpp|effect/core/effect_context.h"
    "host/session/a.cpp|host/project/project.h"
    "tools/a.cpp|host/session/session.h"
    "tools/a.cpp|probe/plan_probe.h"
    "probe/a.cpp|effect/layout/frame_plan.h")

function(make_tree file include)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(WRITE ${WORK_DIR}/${file} "#include \"${include}\"\n#include <vector>\n")
endfunction()

foreach(case ${refused})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 include)
  list(GET case 2 complaint)
  make_tree(${file} ${include})
  execute_process(COMMAND ${check} ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "${file}:1: includes")
    message(FATAL_ERROR "${file} including ${include} was not refused (exit ${rc}):\n${err}")
  endif()
  string(FIND "${err}" "${complaint}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} including ${include}: expected \"${complaint}\" in:\n${err}")
  endif()
endforeach()

foreach(case ${accepted})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 include)
  make_tree(${file} ${include})
  execute_process(COMMAND ${check} ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} including ${include} was refused:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
