# The web interface's pure logic, tested by Vitest.
find_program(ORVEL_NPM_FOR_TESTS npm)
if(ORVEL_NPM_FOR_TESTS)
  add_test(NAME ui_vitest COMMAND ${ORVEL_NPM_FOR_TESTS} run test --silent
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui_vitest PROPERTIES LABELS unit TIMEOUT 300)
endif()
