# `tavro panel` end to end: the panel drawn to a PNG of the size it reports, a gesture script
# that reshapes "Opacity (TP)" with what each event did, the edit saved and read back by
# `tavro params`, and clear errors with exit code 1 for a bad script or control.
# Run by CTest with -DTAVRO=<tool> -DMODULE=<module> -DSOURCE_DIR=<source> -DWORK_DIR=<dir>.

set(project ${SOURCE_DIR}/examples/basic.json)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(tavro_panel)
  execute_process(COMMAND ${TAVRO} panel ${ARGN} --module ${MODULE}
                  OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE r)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
  set(rc "${r}" PARENT_SCOPE)
endfunction()

function(expect_ok what)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: exit code ${rc}\n${err}")
  endif()
endfunction()

function(expect_json json expected)
  string(JSON got GET "${json}" ${ARGN})
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${ARGN}: expected '${expected}', got '${got}'")
  endif()
endfunction()

# The width and height in a PNG's header (IHDR, bytes 16 to 23).
function(png_size file width height)
  file(READ ${file} hex OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${hex}" 0 8 w)
  string(SUBSTRING "${hex}" 8 8 h)
  math(EXPR w "0x${w}")
  math(EXPR h "0x${h}")
  set(${width} ${w} PARENT_SCOPE)
  set(${height} ${h} PARENT_SCOPE)
endfunction()

# The whole panel: six controls, in a picture of the size reported.
tavro_panel(${project} -o ${WORK_DIR}/panel.png --json)
expect_ok("the whole panel")
string(JSON controls LENGTH "${out}" controls)
if(NOT controls EQUAL 6)
  message(FATAL_ERROR "expected 6 controls, got ${controls}")
endif()
expect_json("${out}" "Editor (TP)" controls 0 name)
string(JSON width GET "${out}" picture width)
string(JSON height GET "${out}" picture height)
png_size(${WORK_DIR}/panel.png png_width png_height)
if(NOT png_width EQUAL width OR NOT png_height EQUAL height)
  message(FATAL_ERROR "PNG ${png_width} x ${png_height}, reported ${width} x ${height}")
endif()

# One control only.
tavro_panel(${project} -o ${WORK_DIR}/one.png --control "Opacity (TP)" --json)
expect_ok("one control")
string(JSON controls LENGTH "${out}" controls)
string(JSON one_height GET "${out}" picture height)
if(NOT controls EQUAL 1 OR NOT one_height LESS height)
  message(FATAL_ERROR "--control: ${controls} controls, ${one_height} pixels high")
endif()

# A gesture script pulls the top of "Opacity (TP)" down to half.
file(WRITE ${WORK_DIR}/reshape.txt [[
# the middle point of the example's opacity curve, at (0.5, 1)
control Opacity (TP)
move curve 0.5 1
press curve 0.5 1
drag curve 0.5 0.75
release curve 0.5 0.5
]])
tavro_panel(${project} --gestures ${WORK_DIR}/reshape.txt -o ${WORK_DIR}/reshaped.png
            --save ${WORK_DIR}/reshaped.json --json)
expect_ok("reshape")
expect_json("${out}" "PF_Event_ADJUST_CURSOR" steps 1 event)
expect_json("${out}" "PF_Cursor_PEN_DRAG" steps 1 cursor)
expect_json("${out}" "Curve Control Point" steps 1 info 0 0)
expect_json("${out}" "At : 50.0 %  |  Value : 100.0 %" steps 1 info 0 1)
expect_json("${out}" "PF_Event_DO_CLICK" steps 2 event)
expect_json("${out}" ON steps 2 send_drag)
expect_json("${out}" ON steps 2 redraw)
expect_json("${out}" "Opacity (TP)" steps 3 changed 0)
expect_json("${out}" "PF_Event_DRAG" steps 4 event)
expect_json("${out}" ON steps 4 last_time)
expect_json("${out}" 0 steps 4 result)
if(NOT EXISTS ${WORK_DIR}/reshaped.png)
  message(FATAL_ERROR "no picture written")
endif()

# The saved project holds the new curve.
execute_process(COMMAND ${TAVRO} params ${WORK_DIR}/reshaped.json --json --module ${MODULE}
                OUTPUT_VARIABLE params RESULT_VARIABLE rc ERROR_VARIABLE err)
expect_ok("reading the saved project")
string(JSON name GET "${params}" params 48 name)
string(JSON y GET "${params}" params 48 value points 1 y)
if(NOT name STREQUAL "Opacity (TP)" OR NOT y EQUAL 0.5)
  message(FATAL_ERROR "saved ${name}: middle point at y = ${y}, expected 0.5")
endif()

# The text output names the cursor and the Info texts.
tavro_panel(${project} --gestures ${WORK_DIR}/reshape.txt -o ${WORK_DIR}/text.png)
expect_ok("text output")
if(NOT out MATCHES "line 3  move curve 0.5 1 at \\([0-9]+, [0-9]+\\) in \"Opacity \\(TP\\)\": PF_Event_ADJUST_CURSOR -> 0, cursor PF_Cursor_PEN_DRAG, info \"Curve Control Point\" \"At : 50.0 %  \\|  Value : 100.0 %\"\n")
  message(FATAL_ERROR "no hover line in:\n${out}")
endif()

# A bad script: the line is named, nothing is written.
file(WRITE ${WORK_DIR}/bad.txt "control Opacity (TP)\nmvoe 10 10\n")
tavro_panel(${project} --gestures ${WORK_DIR}/bad.txt -o ${WORK_DIR}/never.png
            --save ${WORK_DIR}/never.json)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^tavro panel: [^\n]*bad.txt:2: unknown action \"mvoe\"")
  message(FATAL_ERROR "a bad script: exit code ${rc}, message:\n${err}")
endif()
file(WRITE ${WORK_DIR}/unknown.txt "move 1 1\ncontrol Colour (TP)\n")
tavro_panel(${project} --gestures ${WORK_DIR}/unknown.txt -o ${WORK_DIR}/never.png)
if(NOT rc EQUAL 1 OR NOT err MATCHES "unknown.txt:2: the panel shows no control \"Colour \\(TP\\)\"")
  message(FATAL_ERROR "an unknown control in a script: exit code ${rc}, message:\n${err}")
endif()
tavro_panel(${project} --control "Colour (TP)" -o ${WORK_DIR}/never.png)
if(NOT rc EQUAL 1 OR NOT err MATCHES "--control \"Colour \\(TP\\)\": no such control")
  message(FATAL_ERROR "an unknown --control: exit code ${rc}, message:\n${err}")
endif()
foreach(never never.png never.json)
  if(EXISTS ${WORK_DIR}/${never})
    message(FATAL_ERROR "a failed run wrote ${never}")
  endif()
endforeach()

# An event the module refuses (a curve of 35 points, more than the editor shows): reported,
# the picture still written, the project not saved.
set(points "")
foreach(i RANGE 34)
  math(EXPR x_thousandths "${i} * 1000 / 34")
  if(i EQUAL 34)
    set(x 1)
  else()
    set(x "0.${x_thousandths}")
    if(x_thousandths LESS 100)
      set(x "0.0${x_thousandths}")
    endif()
  endif()
  list(APPEND points "{\"x\": ${x}, \"y\": 0.5}")
endforeach()
list(JOIN points ", " points)
file(READ ${project} text)
string(REPLACE "\"Repetitions\": 12," "\"Repetitions\": 12, \"Size (TP)\": {\"points\": [${points}]},"
       text "${text}")
file(WRITE ${WORK_DIR}/long.json "${text}")
file(WRITE ${WORK_DIR}/hover.txt "control Size (TP)\nmove curve 0.5 0.5\n")
tavro_panel(${WORK_DIR}/long.json --gestures ${WORK_DIR}/hover.txt -o ${WORK_DIR}/long.png
            --save ${WORK_DIR}/never.json --json)
if(NOT rc EQUAL 1 OR NOT err MATCHES "hover.txt:2: the module answered PF_Event_ADJUST_CURSOR with error 514")
  message(FATAL_ERROR "a refused event: exit code ${rc}, message:\n${err}")
endif()
expect_json("${out}" 514 steps 1 result)
if(NOT EXISTS ${WORK_DIR}/long.png OR EXISTS ${WORK_DIR}/never.json)
  message(FATAL_ERROR "a refused event: the picture must be written and the project not saved")
endif()

execute_process(COMMAND ${TAVRO} panel --help OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "--gestures FILE")
  message(FATAL_ERROR "panel --help: exit code ${rc}\n${out}")
endif()
