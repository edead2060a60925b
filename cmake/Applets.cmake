# The panel applets as the program carries them: a payload folder in its
# resource folder (<build>/share/orvel-voice/applets, beside <build>/src where
# the program runs from; <prefix>/share/orvel-voice/applets installed), which
# the program installs for the user when it runs from an AppImage.
set(ORVEL_APPLETS_DIR ${CMAKE_BINARY_DIR}/share/orvel-voice/applets)
set(ORVEL_APPLET_PAYLOAD)
if(TARGET orvel-panel-cosmic)
  set(cosmic_dir ${ORVEL_APPLETS_DIR}/cosmic)
  add_custom_command(
    OUTPUT ${cosmic_dir}/orvel-panel-cosmic ${cosmic_dir}/com.orvel.Voice.Panel.desktop
    COMMAND ${CMAKE_COMMAND} -E make_directory ${cosmic_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvel-panel-cosmic> ${cosmic_dir}/orvel-panel-cosmic
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/panel-cosmic/com.orvel.Voice.Panel.desktop
            ${cosmic_dir}/com.orvel.Voice.Panel.desktop
    DEPENDS orvel-panel-cosmic ${CMAKE_SOURCE_DIR}/panel-cosmic/com.orvel.Voice.Panel.desktop
    COMMENT "Staging the COSMIC applet into the program's payload"
    VERBATIM)
  list(APPEND ORVEL_APPLET_PAYLOAD ${cosmic_dir}/orvel-panel-cosmic
       ${cosmic_dir}/com.orvel.Voice.Panel.desktop)
  # The program itself is linked in by cmake/Install.cmake.
  install(FILES ${cosmic_dir}/com.orvel.Voice.Panel.desktop
          DESTINATION share/orvel-voice/applets/cosmic)
endif()
if(TARGET orvel-panel-xfce)
  set(xfce_dir ${ORVEL_APPLETS_DIR}/xfce)
  add_custom_command(
    OUTPUT ${xfce_dir}/liborvel-panel-xfce.so ${xfce_dir}/orvel-panel-xfce.desktop
    COMMAND ${CMAKE_COMMAND} -E make_directory ${xfce_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvel-panel-xfce> ${xfce_dir}/liborvel-panel-xfce.so
    COMMAND ${CMAKE_COMMAND} -E copy ${ORVEL_XFCE_DESKTOP_FILE} ${xfce_dir}/orvel-panel-xfce.desktop
    DEPENDS orvel-panel-xfce ${ORVEL_XFCE_DESKTOP_FILE}
    COMMENT "Staging the Xfce plug-in into the program's payload"
    VERBATIM)
  list(APPEND ORVEL_APPLET_PAYLOAD ${xfce_dir}/liborvel-panel-xfce.so
       ${xfce_dir}/orvel-panel-xfce.desktop)
  install(FILES ${xfce_dir}/orvel-panel-xfce.desktop DESTINATION share/orvel-voice/applets/xfce)
endif()
if(ORVEL_APPLET_PAYLOAD)
  add_custom_target(orvel_applet_payload ALL DEPENDS ${ORVEL_APPLET_PAYLOAD})
endif()
