# The layer check's own fixtures: it must catch an upward include, two
# folders that include each other and a registry installer, and pass a clean
# tree. The check of src/ itself is registered once src/ keeps its layers.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME lint_layers_samples
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/layers/layers.py self-test
      ${CMAKE_SOURCE_DIR}/tools/layers/fixtures)
  set_tests_properties(lint_layers_samples PROPERTIES LABELS unit TIMEOUT 120)
endif()
