# The end-to-end tests of the program start the real orvel-voice.
if(TARGET e2e_app)
  add_dependencies(e2e_app orvel-voice)
  target_compile_definitions(e2e_app PRIVATE ORVEL_VOICE_BIN="$<TARGET_FILE:orvel-voice>")
endif()
