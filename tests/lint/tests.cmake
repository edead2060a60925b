# Source checks run as tests: scripts over the tree that keep known traps out.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  # Awaited values go into a named variable before a condition or a larger
  # expression uses them (g++ 12 miscompiles the direct use).
  add_test(NAME lint_co_await_use
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/co_await_use.py ${CMAKE_SOURCE_DIR}/src)
  add_test(NAME lint_co_await_use_samples
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/co_await_use.py --self-test
      ${CMAKE_CURRENT_LIST_DIR}/samples)
  set_tests_properties(lint_co_await_use lint_co_await_use_samples PROPERTIES LABELS unit TIMEOUT 120)
  # No file-local name is defined twice in one unity batch: two of them fail
  # to compile at best, or overload each other and change which one a call
  # picks.
  add_test(NAME lint_unity_names_samples
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/unity_names/unity_names.py self-test
      ${CMAKE_CURRENT_LIST_DIR}/unity_samples)
  set_tests_properties(lint_unity_names_samples PROPERTIES LABELS unit TIMEOUT 120)
  if(ORVEL_UNITY_BUILD)
    add_test(NAME lint_unity_names
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/unity_names/unity_names.py check
        ${CMAKE_BINARY_DIR})
    set_tests_properties(lint_unity_names PROPERTIES LABELS unit TIMEOUT 120)
  endif()
endif()
