# Inside the Windows cross build: the host check program, against the cross-built host core.
# The native build runs it under wine (cmake/windows.cmake).
add_executable(tavro_check_host ${PROJECT_SOURCE_DIR}/tests/windows/check_host.cpp)
target_link_libraries(tavro_check_host PRIVATE tavro_host_core)
add_dependencies(tavro_check_host tavro_module)
