# The three cue sounds are generated at build time into the program's
# resource folder (<build>/share/orvel-voice/sounds, beside <build>/src where
# the program runs from) and installed to <prefix>/share/orvel-voice/sounds.
add_executable(orvel-cue-gen ${CMAKE_SOURCE_DIR}/tools/cue_gen/cue_gen.cpp)
orvel_warnings(orvel-cue-gen)

set(ORVEL_SOUNDS_DIR ${CMAKE_BINARY_DIR}/share/orvel-voice/sounds)
set(ORVEL_SOUND_FILES
  ${ORVEL_SOUNDS_DIR}/dictation-started.wav
  ${ORVEL_SOUNDS_DIR}/dictation-ended.wav
  ${ORVEL_SOUNDS_DIR}/started-in-background.wav)
add_custom_command(
  OUTPUT ${ORVEL_SOUND_FILES}
  COMMAND orvel-cue-gen ${ORVEL_SOUNDS_DIR}
  DEPENDS orvel-cue-gen
  COMMENT "Generating the cue sounds"
  VERBATIM)
add_custom_target(orvel_sounds ALL DEPENDS ${ORVEL_SOUND_FILES})
install(FILES ${ORVEL_SOUND_FILES} DESTINATION share/orvel-voice/sounds)
