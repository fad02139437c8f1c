# `tavro params` end to end: the panel's state after changes made as a user makes them, a
# saved project that loads again, and a clear error with a non-zero exit for a bad value.
# Run by CTest with -DTAVRO=<tool> -DMODULE=<module> -DSOURCE_DIR=<source> -DWORK_DIR=<dir>.

set(project ${SOURCE_DIR}/examples/basic.json)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs `tavro params` with the arguments given; sets out, err and rc in the caller.
function(tavro_params)
  execute_process(COMMAND ${TAVRO} params ${ARGN} --module ${MODULE}
                  OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE r)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
  set(rc "${r}" PARENT_SCOPE)
endfunction()

# A parameter of the --json output, looked up by its declared name (a check box by its label),
# which must name exactly one.
function(expect_param json name field expected)
  string(JSON count LENGTH "${json}" params)
  math(EXPR last "${count} - 1")
  set(found "")
  foreach(element RANGE ${last})
    string(JSON n GET "${json}" params ${element} name)
    if(n STREQUAL name)
      list(APPEND found ${element})
    endif()
  endforeach()
  list(LENGTH found matches)
  if(NOT matches EQUAL 1)
    message(FATAL_ERROR "${matches} parameters are called \"${name}\" in:\n${json}")
  endif()
  string(JSON got GET "${json}" params ${found} ${field})
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "\"${name}\" ${field}: expected '${expected}', got '${got}'")
  endif()
endfunction()

function(expect_ok what)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: exit code ${rc}\n${err}")
  endif()
endfunction()

# "X & Y Separate" off: one slider, renamed, and the second greyed out and folded.
tavro_params(${project} --set "X & Y Separate=off" --json)
expect_ok("X & Y Separate off")
expect_param("${out}" "X Scale Random" panel_name "Scale Random")
expect_param("${out}" "X Scale Random" enabled ON)
expect_param("${out}" "Y Scale Random" panel_name "Y Scale Random")
expect_param("${out}" "Y Scale Random" enabled OFF)
expect_param("${out}" "Y Scale Random" folded ON)

# And back on in the same session: the panel follows every change.
tavro_params(${project} --set "X & Y Separate=off" --set "X & Y Separate=on" --json)
expect_ok("X & Y Separate on again")
expect_param("${out}" "X Scale Random" panel_name "X Scale Random")
expect_param("${out}" "Y Scale Random" enabled ON)

# "Fixed Start Point" on: the segment controls give way to the overlap control.
tavro_params(${project} --set "Fixed Start Point=on" --json)
expect_ok("Fixed Start Point on")
expect_param("${out}" "Start %" enabled OFF)
expect_param("${out}" "End %" enabled OFF)
expect_param("${out}" "Overlap At %" enabled ON)
tavro_params(${project} --json)
expect_ok("Fixed Start Point off")
expect_param("${out}" "Start %" enabled ON)
expect_param("${out}" "Overlap At %" enabled OFF)

# The table a user reads shows the same.
tavro_params(${project} --set "X & Y Separate=off")
expect_ok("text output")
if(NOT out MATCHES "\n  20 +Scale Random +0 +renamed from \"X Scale Random\"\n")
  message(FATAL_ERROR "no renamed row 20 in:\n${out}")
endif()
if(NOT out MATCHES "\n  21 +Y Scale Random +0 +disabled, folded\n")
  message(FATAL_ERROR "no disabled row 21 in:\n${out}")
endif()

# A change saved, then loaded again; a keyframed value changed at a frame gets a keyframe.
tavro_params(${project} --set Repetitions=7 --set Scale=80 --time 30 --save ${WORK_DIR}/saved.json)
expect_ok("save")
tavro_params(${WORK_DIR}/saved.json --json --time 30)
expect_ok("load the saved project")
expect_param("${out}" "Repetitions" value 7)
expect_param("${out}" "Scale" value 80.0)
expect_param("${out}" "Scale" keyframes 3)

# Bad input: one clear message and a non-zero exit, and no output file.
tavro_params(${project} --set Repetitions=99999 --save ${WORK_DIR}/never.json)
if(rc EQUAL 0 OR NOT err MATCHES "Repetitions\": 99999 is outside the valid range 0 to 10000")
  message(FATAL_ERROR "a value out of range: exit code ${rc}, message:\n${err}")
endif()
if(EXISTS ${WORK_DIR}/never.json)
  message(FATAL_ERROR "a failed run wrote its output file")
endif()

# A frame the module cannot be asked for is refused, not clamped to another frame.
set(times nan 1e300 -2147483649)
set(messages "frame nan is not a finite number"
             "frame 1e\\+300 is beyond the times the module can be asked for"
             "frame -2147483649 is beyond")
foreach(time message IN ZIP_LISTS times messages)
  tavro_params(${project} --time ${time} --set Scale=80 --save ${WORK_DIR}/never.json)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "^tavro params: --time: ${message}")
    message(FATAL_ERROR "--time ${time}: exit code ${rc}, message:\n${err}")
  endif()
  if(EXISTS ${WORK_DIR}/never.json)
    message(FATAL_ERROR "--time ${time} wrote its output file")
  endif()
endforeach()

execute_process(COMMAND ${TAVRO} params --help OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "--set NAME=VALUE")
  message(FATAL_ERROR "params --help: exit code ${rc}\n${out}")
endif()
