# Stand-in programs the tests start as real outside processes.

# pocketsphinx.pc names an include folder Debian does not ship, which an
# imported target refuses: take its flags and keep the folders that exist.
pkg_check_modules(ORVEL_POCKETSPHINX REQUIRED pocketsphinx)
set(ORVEL_POCKETSPHINX_INCLUDES "")
foreach(dir ${ORVEL_POCKETSPHINX_INCLUDE_DIRS})
  if(EXISTS ${dir})
    list(APPEND ORVEL_POCKETSPHINX_INCLUDES ${dir})
  endif()
endforeach()

# The local speech engine: both engine protocols, PocketSphinx recognition.
add_executable(orvel-stand-in-engine ${CMAKE_CURRENT_LIST_DIR}/programs/stand_in_engine.cpp)
target_include_directories(orvel-stand-in-engine SYSTEM PRIVATE ${ORVEL_POCKETSPHINX_INCLUDES})
target_link_libraries(orvel-stand-in-engine PRIVATE
  ${ORVEL_POCKETSPHINX_LINK_LIBRARIES} Boost::boost nlohmann_json::nlohmann_json Threads::Threads)
orvel_warnings(orvel-stand-in-engine)
# Tests find it beside themselves, in the tests build folder.
add_dependencies(orvel_test_peers orvel-stand-in-engine)

# A bounded CPU, memory and disk load standing in for a parallel compile.
add_executable(orvel-load-stress ${CMAKE_CURRENT_LIST_DIR}/programs/load_stress.cpp)
target_link_libraries(orvel-load-stress PRIVATE Threads::Threads)
orvel_warnings(orvel-load-stress)
add_dependencies(orvel_test_peers orvel-load-stress)

# The real panel service in a process of its own, which a test can end and
# start again while a panel applet keeps running.
add_executable(orvel-panel-service-host ${CMAKE_CURRENT_LIST_DIR}/programs/panel_service_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel_commands.cpp)
target_include_directories(orvel-panel-service-host PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(orvel-panel-service-host PRIVATE orvel_core)
orvel_warnings(orvel-panel-service-host)

# The Xfce panel's side of a plug-in: loads a plug-in library into a window
# and drives it through the panel plug-in interface.
pkg_check_modules(ORVEL_XFCE_HOST REQUIRED IMPORTED_TARGET libxfce4panel-2.0 gtk+-3.0)
add_executable(orvel-xfce-harness ${CMAKE_CURRENT_LIST_DIR}/programs/xfce_harness.cpp)
target_link_libraries(orvel-xfce-harness PRIVATE PkgConfig::ORVEL_XFCE_HOST nlohmann_json::nlohmann_json dl)
orvel_warnings(orvel-xfce-harness)
# The plug-in's tests find both beside themselves, with the plug-in built.
add_dependencies(integration_panel_xfce orvel-panel-service-host orvel-xfce-harness)
