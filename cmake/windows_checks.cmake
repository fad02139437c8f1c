# Inside the Windows cross build: the host check program, against the cross-built host core.
# The native build runs it under wine (cmake/windows.cmake).
add_executable(tavro_check_host ${PROJECT_SOURCE_DIR}/tests/windows/check_host.cpp)
target_link_libraries(tavro_check_host PRIVATE tavro_host_core)
add_dependencies(tavro_check_host tavro_module)

# The geometry check: the parameter store and the mask server are standard library only and
# build for Windows as they are; the render's layers, worlds and drawing are stubs of its own.
find_package(Threads REQUIRED)
tavro_host_library(params tavro_host_core Threads::Threads)
tavro_host_library(masks tavro_host_core Threads::Threads)
add_executable(tavro_check_geometry ${PROJECT_SOURCE_DIR}/tests/windows/check_geometry.cpp)
target_link_libraries(tavro_check_geometry PRIVATE tavro_host_params tavro_host_masks)
target_compile_options(tavro_check_geometry PRIVATE ${TAVRO_EXACT_FP})
add_dependencies(tavro_check_geometry tavro_module)
