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

# The real panel service in a process of its own, for the applets' tests
# (stopped and started again, or started by D-Bus activation).
add_executable(orvel-panel-service ${CMAKE_CURRENT_LIST_DIR}/programs/panel_service.cpp)
target_link_libraries(orvel-panel-service PRIVATE orvel_test_peers)
orvel_warnings(orvel-panel-service)
