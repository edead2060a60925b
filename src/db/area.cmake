# The sqlite-vec extension (vec0.so) is fetched by scripts/fetch-runtime into
# .cache/runtime/; the build puts a copy next to the program and the install
# puts it under <prefix>/lib/orvel-voice. The program searches those places (see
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
# The program looks in <prefix>/lib/orvel-voice (beside <prefix>/bin). On a
# multiarch system the file itself lives in the architecture's folder and
# that place holds a link to it: a library straight below lib/ would make the
# package run ldconfig for nothing.
set(ORVEL_VEC_SOURCE ${ORVEL_RUNTIME_CACHE}/sqlite-vec/vec0.so)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ORVEL_VEC_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/orvel-voice)
else()
  set(ORVEL_VEC_DIR lib/orvel-voice)
endif()
install(FILES ${ORVEL_VEC_SOURCE} DESTINATION ${ORVEL_VEC_DIR} OPTIONAL)
# A downloaded build keeps its symbols; an installed library should not.
install(CODE "
  set(vec \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORVEL_VEC_DIR}/vec0.so\")
  if(EXISTS \"\${vec}\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${vec}\")
    if(NOT \"${ORVEL_VEC_DIR}\" STREQUAL \"lib/orvel-voice\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/orvel-voice\")
      file(CREATE_LINK \"../${CMAKE_LIBRARY_ARCHITECTURE}/orvel-voice/vec0.so\"
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/orvel-voice/vec0.so\" SYMBOLIC)
    endif()
  endif()")
