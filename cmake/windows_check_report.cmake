# The check program reports the same, byte for byte, on the Windows module under wine as on
# the Linux module natively.
file(MAKE_DIRECTORY ${WORK_DIR})
set(native ${WORK_DIR}/report-linux.txt)
set(windows ${WORK_DIR}/report-windows.txt)
file(REMOVE ${native} ${windows})

execute_process(COMMAND ${NATIVE_CHECK} ${NATIVE_MODULE} OUTPUT_FILE ${native}
                RESULT_VARIABLE native_rc ERROR_VARIABLE native_err)
execute_process(COMMAND ${WINE} ${WINDOWS_CHECK} ${WINDOWS_MODULE} OUTPUT_FILE ${windows}
                RESULT_VARIABLE windows_rc ERROR_VARIABLE windows_err)
file(READ ${native} native_text)
file(READ ${windows} windows_text)
if(NOT native_rc EQUAL 0)
  message(FATAL_ERROR "native check failed (${native_rc}): ${native_err}\n${native_text}")
endif()
if(NOT windows_rc EQUAL 0)
  message(FATAL_ERROR "Windows check under wine failed (${windows_rc}): ${windows_err}\n${windows_text}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${native} ${windows} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  execute_process(COMMAND diff -u ${native} ${windows} OUTPUT_VARIABLE diff)
  message(FATAL_ERROR "the reports differ (linux, then windows):\n${diff}")
endif()
message(STATUS "Linux and Windows reports agree:\n${windows_text}")
