# The sqlite-vec extension (vec0.so) is fetched by scripts/fetch-runtime into
# .cache/runtime/; the build puts a copy next to the program and the install
# puts it under <libdir>/orvel-voice. The program searches those places (see
# db/vec_extension.hpp), so a missing file only disables vector search.
include(GNUInstallDirs)
set(ORVEL_RUNTIME_CACHE "${CMAKE_SOURCE_DIR}/.cache/runtime" CACHE PATH
  "Where scripts/fetch-runtime keeps run-time extensions")
# Only the file that searches them gets the paths: a tree-specific flag on
# every file would defeat the compiler cache between checkouts.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/vec_extension.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS
  ORVEL_DEV_RUNTIME_DIR="${ORVEL_RUNTIME_CACHE}"
  ORVEL_INSTALL_LIBDIR="${CMAKE_INSTALL_FULL_LIBDIR}")

add_custom_target(orvel_runtime_files ALL
  COMMAND ${CMAKE_COMMAND}
    -DSRC=${ORVEL_RUNTIME_CACHE}/sqlite-vec/vec0.so
    -DDST=${CMAKE_CURRENT_BINARY_DIR}/vec0.so
    -P ${CMAKE_CURRENT_LIST_DIR}/copy_if_present.cmake
  COMMENT "Placing vec0.so next to the program"
  VERBATIM)
install(FILES ${ORVEL_RUNTIME_CACHE}/sqlite-vec/vec0.so
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/orvel-voice OPTIONAL)
