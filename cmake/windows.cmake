# The Windows module, cross-built from this same source tree with mingw-w64, and the checks
# that it registers and answers exactly as the Linux module does.
#
# The cross build is a second configuration of this CMakeLists (ExternalProject), so the
# module, the host core and the check program are compiled from the very same sources.

# A missing tool skips the checks that need it, loudly: a passing test says what was skipped.
function(tavro_windows_skip name why)
  message(WARNING "Windows checks skipped: ${why}")
  add_test(NAME windows.${name}.skipped
           COMMAND ${CMAKE_COMMAND} -E echo "Windows checks skipped: ${why}")
endfunction()

set(missing "")
foreach(pair CXX:g++-posix CC:gcc-posix WINDRES:windres OBJDUMP:objdump)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 var)
  list(GET pair 1 tool)
  find_program(TAVRO_MINGW_${var} x86_64-w64-mingw32-${tool})
  if(NOT TAVRO_MINGW_${var})
    list(APPEND missing x86_64-w64-mingw32-${tool})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  tavro_windows_skip(build "mingw-w64 (posix) not found: ${missing}; scripts/setup installs it")
  return()
endif()

include(ExternalProject)
set(TAVRO_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)
set(TAVRO_WINDOWS_MODULE ${TAVRO_WINDOWS_DIR}/module/Tavro.aex)
set(TAVRO_WINDOWS_CHECK ${TAVRO_WINDOWS_DIR}/bin/tavro_check_host.exe)
set(TAVRO_WINDOWS_GEOMETRY ${TAVRO_WINDOWS_DIR}/bin/tavro_check_geometry.exe)
ExternalProject_Add(tavro_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${TAVRO_WINDOWS_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
             -DCMAKE_BUILD_TYPE=Release -DTAVRO_SANITIZE=OFF
  INSTALL_COMMAND ""
  # The sources are not tracked from out here; the inner build decides what is stale.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${TAVRO_WINDOWS_MODULE} ${TAVRO_WINDOWS_CHECK} ${TAVRO_WINDOWS_GEOMETRY})

# The same check program built natively, to compare reports with.
add_executable(tavro_check_host_native ${PROJECT_SOURCE_DIR}/tests/windows/check_host.cpp)
target_link_libraries(tavro_check_host_native PRIVATE tavro_host_core)
add_dependencies(tavro_check_host_native tavro_module)
add_executable(tavro_check_geometry_native ${PROJECT_SOURCE_DIR}/tests/windows/check_geometry.cpp)
target_link_libraries(tavro_check_geometry_native PRIVATE tavro_host_params tavro_host_masks)
target_compile_options(tavro_check_geometry_native PRIVATE ${TAVRO_EXACT_FP})
add_dependencies(tavro_check_geometry_native tavro_module)

set(checks ${PROJECT_SOURCE_DIR}/cmake)
set(work ${PROJECT_BINARY_DIR}/windows-checks)

add_test(NAME windows.exports_imports
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TAVRO_MINGW_OBJDUMP} -DMODULE=${TAVRO_WINDOWS_MODULE}
                 -P ${checks}/windows_check_exports.cmake)

find_program(TAVRO_WRESTOOL wrestool)
if(TAVRO_WRESTOOL AND CMAKE_OBJCOPY)
  add_test(NAME windows.resource_matches_linux_section
           COMMAND ${CMAKE_COMMAND} -DWRESTOOL=${TAVRO_WRESTOOL} -DOBJCOPY=${CMAKE_OBJCOPY}
                   -DWINDOWS_MODULE=${TAVRO_WINDOWS_MODULE} -DLINUX_MODULE=$<TARGET_FILE:tavro_module>
                   -DWORK_DIR=${work} -P ${checks}/windows_check_resource.cmake)
else()
  tavro_windows_skip(resource "wrestool (icoutils) or objcopy not found; scripts/setup installs it")
endif()

find_program(TAVRO_WINE wine)
find_program(TAVRO_WINESERVER wineserver)
find_program(TAVRO_WINEBOOT wineboot)
if(NOT TAVRO_WINE OR NOT TAVRO_WINESERVER OR NOT TAVRO_WINEBOOT)
  tavro_windows_skip(wine "wine not found; scripts/setup installs it")
  return()
endif()

# A prefix of our own inside the build, no display, no installer prompts.
set(prefix ${PROJECT_BINARY_DIR}/wine-prefix)
set(wine_env WINEPREFIX=${prefix} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" DISPLAY=)
# wineserver inherits the test's output pipe and CTest would wait for it: one persistent
# server is started here with every stream redirected, and stopped by the cleanup test.
add_test(NAME windows.wine_start
         COMMAND sh -c "mkdir -p '${prefix}' && '${TAVRO_WINESERVER}' -p </dev/null >/dev/null 2>&1 && '${TAVRO_WINEBOOT}' -i </dev/null >/dev/null 2>&1")
add_test(NAME windows.wine_stop
         COMMAND sh -c "'${TAVRO_WINESERVER}' -k </dev/null >/dev/null 2>&1; '${TAVRO_WINESERVER}' -w </dev/null >/dev/null 2>&1; exit 0")
set_tests_properties(windows.wine_start PROPERTIES FIXTURES_SETUP tavro_wine ENVIRONMENT "${wine_env}")
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP tavro_wine ENVIRONMENT "${wine_env}")

add_test(NAME windows.same_report_as_linux
         COMMAND ${CMAKE_COMMAND} -DWINE=${TAVRO_WINE} -DREPORT=report
                 -DWINDOWS_CHECK=${TAVRO_WINDOWS_CHECK} -DWINDOWS_MODULE=${TAVRO_WINDOWS_MODULE}
                 -DNATIVE_CHECK=$<TARGET_FILE:tavro_check_host_native>
                 -DNATIVE_MODULE=$<TARGET_FILE:tavro_module>
                 -DWORK_DIR=${work} -P ${checks}/windows_check_report.cmake)
set_tests_properties(windows.same_report_as_linux PROPERTIES FIXTURES_REQUIRED tavro_wine
                     ENVIRONMENT "${wine_env}")

# The same masks and parameters through path preparation and placement in both modules: the
# extents and matrices they hand the host agree to the bit.
add_test(NAME windows.same_geometry_as_linux
         COMMAND ${CMAKE_COMMAND} -DWINE=${TAVRO_WINE} -DREPORT=geometry
                 -DWINDOWS_CHECK=${TAVRO_WINDOWS_GEOMETRY} -DWINDOWS_MODULE=${TAVRO_WINDOWS_MODULE}
                 -DNATIVE_CHECK=$<TARGET_FILE:tavro_check_geometry_native>
                 -DNATIVE_MODULE=$<TARGET_FILE:tavro_module>
                 -DWORK_DIR=${work} -P ${checks}/windows_check_report.cmake)
set_tests_properties(windows.same_geometry_as_linux PROPERTIES FIXTURES_REQUIRED tavro_wine
                     ENVIRONMENT "${wine_env}")
