# Builds the web interface into OUT_DIR (run by the build with cmake -P).
# A checkout without node_modules installs them from the lock file first.
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
set(ENV{ORVEL_UI_OUT_DIR} ${OUT_DIR})
execute_process(COMMAND ${NPM} run build --silent
  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the web interface build failed")
endif()
