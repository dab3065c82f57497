# The Debian package made by `cpack` (scripts/package): everything `cmake --install` installs,
# under /usr, as build-release/vemo-creator_<version>-<revision>_<arch>.deb.

# The one place that names the maintainer: the control file, the changelog and the copyright take
# it from here.
set(VEMO_PACKAGE_MAINTAINER "Talwick <vemo-creator@talwick.invalid>"
  CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
if(NOT VEMO_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$")
  message(FATAL_ERROR "VEMO_PACKAGE_MAINTAINER is not \"Name <address>\": ${VEMO_PACKAGE_MAINTAINER}")
endif()
# The packaging's own version, after the upstream version: 1.0.0-1. Counts up when the package
# changes and the program does not, and starts again at 1 with each new upstream version.
set(VEMO_DEBIAN_REVISION 1)

# copyright and changelog.Debian.gz, in the package's documentation folder. The changelog is made
# from the metainfo's release list, so the two cannot disagree.
set(vemo_docs_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vemo-creator)
add_custom_command(
  OUTPUT ${VEMO_DIST_BINARY_DIR}/copyright ${VEMO_DIST_BINARY_DIR}/changelog.Debian
  COMMAND ${CMAKE_COMMAND}
    -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
    -DMETAINFO=${VEMO_DIST_DIR}/${VEMO_APP_ID}.metainfo.xml.in
    -DPACKAGE=vemo-creator
    -DMAINTAINER=${VEMO_PACKAGE_MAINTAINER}
    -DREVISION=${VEMO_DEBIAN_REVISION}
    -DOUT_DIR=${VEMO_DIST_BINARY_DIR}
    -P ${PROJECT_SOURCE_DIR}/cmake/make_debian_docs.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${VEMO_DIST_DIR}/${VEMO_APP_ID}.metainfo.xml.in
    ${PROJECT_SOURCE_DIR}/cmake/make_debian_docs.cmake
  COMMENT "Writing the package's copyright and changelog"
  VERBATIM)
vemo_gzip(${VEMO_DIST_BINARY_DIR}/changelog.Debian.gz ${VEMO_DIST_BINARY_DIR}/changelog.Debian)
install(FILES ${VEMO_DIST_BINARY_DIR}/copyright ${VEMO_DIST_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${vemo_docs_dir})
# The lintian tags that do not apply to a package made outside Debian, each with its reason.
install(FILES ${VEMO_DIST_DIR}/vemo-creator.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vemo-creator)
add_custom_target(vemo_package_docs ALL
  DEPENDS ${VEMO_DIST_BINARY_DIR}/copyright ${VEMO_DIST_BINARY_DIR}/changelog.Debian.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vemo-creator)
set(CPACK_PACKAGE_VENDOR Talwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for a URL-shortening service, in German")
# Control-file lines stay below 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
Vemo Creator turns a long URL into a short link through a URL-shortening
service and keeps every link it created with a note, listed in its window.
The user interface is in German.
.
The package also holds shortlink-service, a small short-link service that
answers Vemo Creator's requests.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped by cmake/strip_package.cmake instead, which also drops the sections Debian leaves out.
set(CPACK_STRIP_FILES OFF)
set(CPACK_VEMO_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/strip_package.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEMO_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEMO_PACKAGE_MAINTAINER})
if(NOT VEMO_HOMEPAGE_URL STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VEMO_HOMEPAGE_URL})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps finds the libraries the programs link (Qt, libjpeg, SQLite, libstdc++). The
# platform plugins are loaded at run time, so nothing links them and they are named here. Only
# the X11 one: the window keeps its fixed screen position there (through XWayland, too), which a
# Wayland client cannot ask for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's German texts (context menus) come from the translations package, loaded at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")

include(CPack)
