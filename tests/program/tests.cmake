# The end-to-end tests of the program start the real orvel-voice.
if(TARGET e2e_app)
  add_dependencies(e2e_app orvel-voice)
  target_compile_definitions(e2e_app PRIVATE ORVEL_VOICE_BIN="$<TARGET_FILE:orvel-voice>")
endif()
# The interface tests drive the real orvel-voice's windows.
if(TARGET e2e_ui)
  add_dependencies(e2e_ui orvel-voice)
  target_compile_definitions(e2e_ui PRIVATE ORVEL_VOICE_BIN="$<TARGET_FILE:orvel-voice>")
endif()
# The sign-in road through the browser and a second start.
if(TARGET e2e_account)
  add_dependencies(e2e_account orvel-voice)
  target_compile_definitions(e2e_account PRIVATE ORVEL_VOICE_BIN="$<TARGET_FILE:orvel-voice>")
endif()
