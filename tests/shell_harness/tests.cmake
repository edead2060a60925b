# The shell harness the end-to-end tests drive with WebKitWebDriver.
add_executable(orvel-shell-harness ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(orvel-shell-harness PRIVATE orvel_core)
orvel_warnings(orvel-shell-harness)
if(TARGET e2e_shell)
  add_dependencies(e2e_shell orvel-shell-harness)
  target_compile_definitions(e2e_shell PRIVATE ORVEL_SHELL_HARNESS="$<TARGET_FILE:orvel-shell-harness>")
endif()
