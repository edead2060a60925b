# The folders of src/ include only lower layers (src/LAYERS.md), no two
# include each other, and no global registry of hooks is left; the check's
# own fixtures show it catches each of these and passes a clean tree.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME lint_layers
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/layers/layers.py check ${CMAKE_SOURCE_DIR})
  add_test(NAME lint_layers_samples
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/layers/layers.py self-test
      ${CMAKE_SOURCE_DIR}/tools/layers/fixtures)
  set_tests_properties(lint_layers lint_layers_samples PROPERTIES LABELS unit TIMEOUT 120)
endif()
