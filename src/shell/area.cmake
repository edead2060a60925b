# The web interface is built by Vite into the build tree and compiled into
# orvel_core as a Brotli-compressed asset table; no file of it is read from
# disk at run time.
pkg_check_modules(ORVEL_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_program(ORVEL_NPM npm REQUIRED)

add_executable(orvel-asset-gen ${CMAKE_SOURCE_DIR}/tools/asset_gen/asset_gen.cpp)
target_include_directories(orvel-asset-gen PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(orvel-asset-gen PRIVATE PkgConfig::ORVEL_BROTLI_ENC OpenSSL::Crypto)
orvel_warnings(orvel-asset-gen)

set(ORVEL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(ORVEL_UI_OUT ${CMAKE_BINARY_DIR}/ui/dist)
set(ORVEL_UI_STAMP ${CMAKE_BINARY_DIR}/ui/build.stamp)
file(GLOB_RECURSE ORVEL_UI_INPUTS CONFIGURE_DEPENDS
  ${ORVEL_UI_DIR}/src/*
  ${ORVEL_UI_DIR}/public/*
  ${ORVEL_UI_DIR}/scripts/*)
list(APPEND ORVEL_UI_INPUTS
  ${ORVEL_UI_DIR}/index.html
  ${ORVEL_UI_DIR}/package.json
  ${ORVEL_UI_DIR}/package-lock.json
  ${ORVEL_UI_DIR}/vite.config.ts
  ${ORVEL_UI_DIR}/vite.overlay.config.ts
  ${ORVEL_UI_DIR}/svelte.config.js
  ${ORVEL_UI_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${ORVEL_UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ORVEL_UI_DIR} -DOUT_DIR=${ORVEL_UI_OUT} -DNPM=${ORVEL_NPM}
          -P ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVEL_UI_STAMP}
  DEPENDS ${ORVEL_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
  COMMENT "Building the web interface"
  VERBATIM)

# The global interface scripts, in the order the shell installs them.
set(ORVEL_SHELL_SCRIPTS core autostart deep_link notification opener process updater)
set(ORVEL_SHELL_SCRIPT_ARGS)
set(ORVEL_SHELL_SCRIPT_FILES)
foreach(name ${ORVEL_SHELL_SCRIPTS})
  set(file ${CMAKE_CURRENT_SOURCE_DIR}/shell/scripts/${name}.js)
  list(APPEND ORVEL_SHELL_SCRIPT_ARGS --script ${name}=${file})
  list(APPEND ORVEL_SHELL_SCRIPT_FILES ${file})
endforeach()

set(ORVEL_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/shell/embedded_assets.cpp)
set(ORVEL_ASSETS_STAMP ${CMAKE_CURRENT_BINARY_DIR}/generated/shell/embedded_assets.stamp)
add_custom_command(
  OUTPUT ${ORVEL_ASSETS_STAMP}
  BYPRODUCTS ${ORVEL_ASSETS_CPP}
  COMMAND orvel-asset-gen --dist ${ORVEL_UI_OUT} --out ${ORVEL_ASSETS_CPP} ${ORVEL_SHELL_SCRIPT_ARGS}
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVEL_ASSETS_STAMP}
  DEPENDS ${ORVEL_UI_STAMP} orvel-asset-gen ${ORVEL_SHELL_SCRIPT_FILES}
  COMMENT "Generating the embedded asset table"
  VERBATIM)
add_custom_target(orvel_assets DEPENDS ${ORVEL_ASSETS_STAMP})
target_sources(orvel_core PRIVATE ${ORVEL_ASSETS_CPP})
# Alone, not in a unity batch: every interface change regenerates it.
set_source_files_properties(${ORVEL_ASSETS_CPP} PROPERTIES GENERATED TRUE SKIP_PRECOMPILE_HEADERS ON
  SKIP_UNITY_BUILD_INCLUSION ON)
add_dependencies(orvel_core orvel_assets)
