# What `cmake --install` lays out under the prefix, the way a Debian system
# holds an installed desktop program, and the Debian package built from that
# layout (scripts/package runs CPack on it).
include(GNUInstallDirs)

# Debian's Xfce panel reads plug-ins only from its multiarch folder.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ORVEL_XFCE_PLUGIN_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/xfce4/panel/plugins)
else()
  set(ORVEL_XFCE_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/xfce4/panel/plugins)
endif()
set(ORVEL_DATA_DIR ${CMAKE_SOURCE_DIR}/data)
set(ORVEL_INSTALL_STAGE ${CMAKE_BINARY_DIR}/install-data)

# A template configured when it is installed, so paths in it name the prefix
# the install goes to (a package's /usr, not the build's default).
function(orvel_install_configured template destination name)
  install(CODE "
    set(ORVEL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(ORVEL_XFCE_MODULE_PATH \"\${CMAKE_INSTALL_PREFIX}/${ORVEL_XFCE_PLUGIN_DIR}\")
    set(ORVEL_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvel-voice\")
    set(ORVEL_VERSION_TEXT \"${ORVEL_VERSION_TEXT}\")
    set(ORVEL_RELEASE_DATE \"${ORVEL_RELEASE_DATE}\")
    set(out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \${out}\")
    configure_file(\"${template}\" \"\${out}\" @ONLY NO_SOURCE_PERMISSIONS)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")")
endfunction()

# A symbolic link from the applet payload to the installed file: the payload
# then holds no second copy of a program, and the AppImage road (which copies
# through links) still finds it.
function(orvel_install_payload_link folder name target)
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/orvel-voice/applets/${folder}\")
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${dir}/${name} -> ${target}\")
    file(CREATE_LINK \"${target}\" \"\${dir}/${name}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES
         \"\${CMAKE_INSTALL_PREFIX}/share/orvel-voice/applets/${folder}/${name}\")")
endfunction()

string(TIMESTAMP ORVEL_RELEASE_DATE "%Y-%m-%d" UTC)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The program, its menu entry (the packaged entry the scheme registration
# looks for), activation file, metadata and manual.
install(TARGETS orvel-voice RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ORVEL_DATA_DIR}/Orvel.desktop DESTINATION share/applications)
orvel_install_configured(${ORVEL_DATA_DIR}/org.orvel.Voice1.service.in share/dbus-1/services
                         org.orvel.Voice1.service)
orvel_install_configured(${ORVEL_DATA_DIR}/com.orvel.voice.metainfo.xml.in share/metainfo
                         com.orvel.voice.metainfo.xml)

# Manual pages and the documents a Debian package carries, compressed as
# Debian wants them.
set(ORVEL_DEB_VERSION ${ORVEL_VERSION_TEXT})
string(REPLACE "-" "~" ORVEL_DEB_VERSION "${ORVEL_DEB_VERSION}")
string(TIMESTAMP ORVEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${ORVEL_INSTALL_STAGE}/changelog.in
  "orvel-voice (${ORVEL_DEB_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${ORVEL_VERSION_TEXT}.\n\n"
  " -- Orvel Voice developers <developers@orvel.app>  ${ORVEL_CHANGELOG_DATE}\n")
set(ORVEL_GZIPPED)
foreach(pair "${ORVEL_DATA_DIR}/orvel-voice.1|orvel-voice.1.gz"
             "${ORVEL_DATA_DIR}/orvel-panel-cosmic.1|orvel-panel-cosmic.1.gz"
             "${ORVEL_INSTALL_STAGE}/changelog.in|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 output)
  add_custom_command(OUTPUT ${ORVEL_INSTALL_STAGE}/${output}
    COMMAND gzip -9nc ${source} > ${ORVEL_INSTALL_STAGE}/${output}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND ORVEL_GZIPPED ${ORVEL_INSTALL_STAGE}/${output})
endforeach()
add_custom_target(orvel_install_docs ALL DEPENDS ${ORVEL_GZIPPED})
install(FILES ${ORVEL_INSTALL_STAGE}/orvel-voice.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVEL_DATA_DIR}/copyright ${ORVEL_INSTALL_STAGE}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvel-voice)

# The icon, drawn from the one picture at the sizes desktops ask for.
set(ORVEL_ICON_SVG ${CMAKE_SOURCE_DIR}/ui/public/logo/orvel-logo-icon-color.svg)
install(FILES ${ORVEL_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps
        RENAME orvel-voice.svg)
find_program(ORVEL_RSVG_CONVERT rsvg-convert)
if(ORVEL_RSVG_CONVERT)
  set(ORVEL_ICONS)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${ORVEL_INSTALL_STAGE}/icons/${size}x${size}/orvel-voice.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVEL_INSTALL_STAGE}/icons/${size}x${size}
      COMMAND ${ORVEL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ORVEL_ICON_SVG}
      DEPENDS ${ORVEL_ICON_SVG}
      VERBATIM)
    list(APPEND ORVEL_ICONS ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(orvel_icons ALL DEPENDS ${ORVEL_ICONS})
else()
  message(WARNING "rsvg-convert not found: the install carries only the scalable icon")
endif()

# The panel applets where their desktops look for them.
if(TARGET orvel-panel-cosmic)
  install(TARGETS orvel-panel-cosmic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/panel-cosmic/com.orvel.Voice.Panel.desktop
          DESTINATION share/applications)
  install(FILES ${ORVEL_INSTALL_STAGE}/orvel-panel-cosmic.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  orvel_install_payload_link(cosmic orvel-panel-cosmic ../../../../${CMAKE_INSTALL_BINDIR}/orvel-panel-cosmic)
endif()
if(TARGET orvel-panel-xfce)
  install(TARGETS orvel-panel-xfce LIBRARY DESTINATION ${ORVEL_XFCE_PLUGIN_DIR})
  orvel_install_configured(${CMAKE_SOURCE_DIR}/panel-xfce/orvel-panel-xfce.desktop.in
                           share/xfce4/panel/plugins orvel-panel-xfce.desktop)
  orvel_install_payload_link(xfce liborvel-panel-xfce.so
                             ../../../../${ORVEL_XFCE_PLUGIN_DIR}/liborvel-panel-xfce.so)
endif()

# The Debian package (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvel-voice)
set(CPACK_PACKAGE_VERSION ${ORVEL_DEB_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Orvel Voice developers <developers@orvel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice dictation for Linux desktops")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Hold or toggle a global hotkey, speak, and the text is typed or pasted into
the window that had the focus. Speech is recognised by a cloud speech
service or by a local engine that the program installs and runs on this
computer; a language model can polish the text by the active dictation mode.
.
It keeps a searchable history with the recordings, notes, snippets and a
custom dictionary, and shows its state in an overlay, a tray icon and panel
applets for COSMIC and Xfce.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://orvel.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop tools the program starts: sound routing and volume, the
# scheme registration, GNOME's shortcut storage and the update installer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "pulseaudio-utils, wireplumber, xdg-utils, desktop-file-utils, libglib2.0-bin, pkexec")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
