# vortelle_version.h, generated from project()'s version, for whatever shows the version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/vortelle_version.h.in
               ${PROJECT_BINARY_DIR}/generated/vortelle_version.h @ONLY)
add_library(vortelle_version INTERFACE)
target_include_directories(vortelle_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
