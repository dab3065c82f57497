# What `cmake --install` puts under the prefix: the two programs, the desktop entry, the program
# icon, the AppStream metainfo, the man pages, the service's systemd units, and each package's
# copyright and changelog (cmake/Package.cmake). Laid out for CMAKE_INSTALL_PREFIX=/usr.
# Each file belongs to one of two components, which cmake/Package.cmake makes into one Debian
# package each: the window (client) and the service (service), which needs no Qt.
include(GNUInstallDirs)

set(VEMO_APP_ID de.talwick.VemoCreator)
set(VEMO_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(VEMO_DIST_BINARY_DIR ${PROJECT_BINARY_DIR}/dist)

# Where the project is published. Empty where there is no such place: the metainfo and the
# package then name none rather than one that leads nowhere.
set(VEMO_HOMEPAGE_URL "" CACHE STRING "Web page of the project, for the metainfo and the package")
set(VEMO_BUGTRACKER_URL "" CACHE STRING "Where bugs are reported, for the metainfo")
set(VEMO_SCREENSHOTS_URL "" CACHE STRING
  "Web folder that serves dist/screenshots/, for the metainfo's screenshots")

install(TARGETS vemo-creator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(TARGETS shortlink-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)

install(FILES ${VEMO_DIST_DIR}/${VEMO_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)

set(metainfo ${VEMO_DIST_BINARY_DIR}/${VEMO_APP_ID}.metainfo.xml)
add_custom_command(
  OUTPUT ${metainfo}
  COMMAND ${CMAKE_COMMAND}
    -DIN=${VEMO_DIST_DIR}/${VEMO_APP_ID}.metainfo.xml.in
    -DOUT=${metainfo}
    -DVEMO_HOMEPAGE_URL=${VEMO_HOMEPAGE_URL}
    -DVEMO_BUGTRACKER_URL=${VEMO_BUGTRACKER_URL}
    -DVEMO_SCREENSHOTS_URL=${VEMO_SCREENSHOTS_URL}
    -P ${PROJECT_SOURCE_DIR}/cmake/make_metainfo.cmake
  DEPENDS ${VEMO_DIST_DIR}/${VEMO_APP_ID}.metainfo.xml.in ${PROJECT_SOURCE_DIR}/cmake/make_metainfo.cmake
  COMMENT "Writing the AppStream metainfo"
  VERBATIM)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)

# The icon theme looks only into the size directories that hicolor's index.theme lists, so the
# 80-pixel image of the Windows icon has no place here.
foreach(size 16 24 32 48 64 72 96 128)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icon/vemo-creator-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${VEMO_APP_ID}.png COMPONENT client)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon/vemo-creator.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${VEMO_APP_ID}.svg COMPONENT client)

# vemo_gzip(<output> <input>): a custom command that compresses the way Debian asks for.
function(vemo_gzip output input)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DIN=${input} -DOUT=${output}
      -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    VERBATIM)
endfunction()

set(vemo_dist_files ${metainfo})
foreach(page vemo-creator.1 shortlink-service.1)
  vemo_gzip(${VEMO_DIST_BINARY_DIR}/${page}.gz ${VEMO_DIST_DIR}/${page})
  list(APPEND vemo_dist_files ${VEMO_DIST_BINARY_DIR}/${page}.gz)
endforeach()
install(FILES ${VEMO_DIST_BINARY_DIR}/vemo-creator.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT client)
install(FILES ${VEMO_DIST_BINARY_DIR}/shortlink-service.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT service)
add_custom_target(vemo_dist_files ALL DEPENDS ${vemo_dist_files})

# The service's units. ExecStart names the program where this installation puts it, and the
# prefix is known only when installing (cmake --install --prefix, cpack), so it is filled in then.
set(VEMO_UNIT_DIR lib/systemd/system)
install(FILES ${VEMO_DIST_DIR}/shortlink-service.socket DESTINATION ${VEMO_UNIT_DIR}
  COMPONENT service)
install(CODE "
  set(VEMO_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(${VEMO_DIST_DIR}/shortlink-service.service.in
    ${CMAKE_BINARY_DIR}/dist/shortlink-service.service @ONLY)
" COMPONENT service)
install(FILES ${CMAKE_BINARY_DIR}/dist/shortlink-service.service DESTINATION ${VEMO_UNIT_DIR}
  COMPONENT service)
