# The registration record as a Windows resource. The Linux module needs nothing from here:
# it carries the same bytes in its .pipl section, compiled from the same description.
if(NOT WIN32)
  return()
endif()

enable_language(RC)

# The generator runs on the build machine, so it is compiled with the build machine's own
# compiler even inside the cross build.
find_program(TAVRO_BUILD_CXX NAMES c++ g++ clang++ REQUIRED)
set(TAVRO_REGISTRATION_DIR ${PROJECT_BINARY_DIR}/registration)
set(TAVRO_REGISTRATION_BIN ${TAVRO_REGISTRATION_DIR}/Tavro.pipl.bin)
set(generator_source ${PROJECT_SOURCE_DIR}/cmake/registration_generator.cpp)
set(generator ${TAVRO_REGISTRATION_DIR}/registration_generator)
file(GLOB generator_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/hostapi/*.h)
list(APPEND generator_headers ${PROJECT_SOURCE_DIR}/effect/shell/registration.h
     ${PROJECT_SOURCE_DIR}/effect/core/identity.h)

add_custom_command(
  OUTPUT ${TAVRO_REGISTRATION_BIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVRO_REGISTRATION_DIR}
  COMMAND ${TAVRO_BUILD_CXX} -std=c++20 -Wall -Wextra -I${PROJECT_SOURCE_DIR}
          ${generator_source} -o ${generator}
  COMMAND ${generator} ${TAVRO_REGISTRATION_BIN}
  DEPENDS ${generator_source} ${generator_headers}
  COMMENT "Writing the registration record for the Windows resource"
  VERBATIM)
add_custom_target(tavro_registration DEPENDS ${TAVRO_REGISTRATION_BIN})

set(rc ${PROJECT_SOURCE_DIR}/cmake/tavro.rc)
target_sources(tavro_module PRIVATE ${rc})
set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${TAVRO_REGISTRATION_BIN})
target_include_directories(tavro_module PRIVATE
                           $<$<COMPILE_LANGUAGE:RC>:${TAVRO_REGISTRATION_DIR}>)
add_dependencies(tavro_module tavro_registration)
