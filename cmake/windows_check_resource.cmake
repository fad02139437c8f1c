# The "PIPL" resource of the Windows module holds exactly the bytes of the Linux module's
# .pipl section.
file(MAKE_DIRECTORY ${WORK_DIR})
set(win ${WORK_DIR}/resource-windows.bin)
set(linux ${WORK_DIR}/section-linux.bin)
file(REMOVE ${win} ${linux})
execute_process(COMMAND ${WRESTOOL} -x --raw -t PIPL -n 16000 -L 1033 ${WINDOWS_MODULE}
                OUTPUT_FILE ${win} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wrestool could not extract PIPL 16000 (language 1033): ${err}")
endif()
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.pipl ${LINUX_MODULE} ${linux}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy could not read the .pipl section: ${err}")
endif()
file(SIZE ${win} win_size)
file(SIZE ${linux} linux_size)
if(win_size EQUAL 0)
  message(FATAL_ERROR "the PIPL resource is empty or missing")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${win} ${linux} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  file(READ ${win} win_hex HEX)
  file(READ ${linux} linux_hex HEX)
  message(FATAL_ERROR "PIPL resource (${win_size} bytes) differs from the .pipl section "
                      "(${linux_size} bytes)\nwindows: ${win_hex}\nlinux:   ${linux_hex}")
endif()
message(STATUS "PIPL resource and .pipl section agree: ${win_size} bytes")
