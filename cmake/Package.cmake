# The two Debian packages made by `cpack` from one build (scripts/package), one for each install
# component of cmake/Install.cmake, under /usr, as build-release/<package>_<version>-<revision>_<arch>.deb:
# vemo-creator, the window, and shortlink-service, the service with its systemd units, which a
# server takes without Qt.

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

# vemo_package_docs(<package> <component>): copyright and changelog.Debian.gz in the package's
# documentation folder, and its lintian overrides. The changelog is made from the metainfo's
# release list, so the two cannot disagree.
function(vemo_package_docs package component)
  set(out_dir ${VEMO_DIST_BINARY_DIR}/${package})
  add_custom_command(
    OUTPUT ${out_dir}/copyright ${out_dir}/changelog.Debian
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_COMMAND}
      -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
      -DMETAINFO=${VEMO_DIST_DIR}/${VEMO_APP_ID}.metainfo.xml.in
      -DPACKAGE=${package}
      -DMAINTAINER=${VEMO_PACKAGE_MAINTAINER}
      -DREVISION=${VEMO_DEBIAN_REVISION}
      -DOUT_DIR=${out_dir}
      -P ${PROJECT_SOURCE_DIR}/cmake/make_debian_docs.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${VEMO_DIST_DIR}/${VEMO_APP_ID}.metainfo.xml.in
      ${PROJECT_SOURCE_DIR}/cmake/make_debian_docs.cmake
    COMMENT "Writing the copyright and changelog of ${package}"
    VERBATIM)
  vemo_gzip(${out_dir}/changelog.Debian.gz ${out_dir}/changelog.Debian)
  install(FILES ${out_dir}/copyright ${out_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  # The lintian tags that do not apply to a package made outside Debian, each with its reason.
  install(FILES ${VEMO_DIST_DIR}/${package}.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
    COMPONENT ${component})
  add_custom_target(${package}_docs ALL
    DEPENDS ${out_dir}/copyright ${out_dir}/changelog.Debian.gz)
endfunction()
vemo_package_docs(vemo-creator client)
vemo_package_docs(shortlink-service service)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vemo-creator)
set(CPACK_PACKAGE_VENDOR Talwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped by cmake/strip_package.cmake instead, which also drops the sections Debian leaves out.
set(CPACK_STRIP_FILES OFF)
set(CPACK_VEMO_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/strip_package.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client service)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME vemo-creator)
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME shortlink-service)
# The first line is the summary. Control-file lines stay below 80 columns.
set(CPACK_DEBIAN_CLIENT_DESCRIPTION [[
client for a URL-shortening service, in German
Vemo Creator turns a long URL into a short link through a URL-shortening
service and keeps every link it created with a note, listed in its window.
The user interface is in German.
.
The short-link service it asks by default is in the package
shortlink-service.]])
set(CPACK_DEBIAN_SERVICE_DESCRIPTION [[
small short-link service for Vemo Creator
shortlink-service answers Vemo Creator's requests for short links, redirects
the short links and counts their visits. It keeps the links in an SQLite
file or in a PostgreSQL database that several nodes share, and limits who
may create links and how often.
.
The package starts it through a systemd socket on port 80.]])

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
# dpkg-shlibdeps finds the libraries each package's programs link: Qt, libjpeg and libstdc++ for
# the window; libmicrohttpd, SQLite, libpq and libidn2 for the service, which so depends on no Qt.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform plugins are loaded at run time, so nothing links them and they are named here.
# Only the X11 one: the window keeps its fixed screen position there (through XWayland, too),
# which a Wayland client cannot ask for. Qt's German texts (context menus) come from the
# translations package, loaded at run time too.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
# The window works against any service of the same protocol; this one is what it asks by default.
# Only suggested: apt installs recommended packages by default, and a desktop that installs the
# window should not get a service started on it unasked.
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS shortlink-service)

# The service's maintainer scripts, named as dpkg wants them in the control archive.
set(vemo_control_dir ${VEMO_DIST_BINARY_DIR}/shortlink-service-control)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA)
foreach(script postinst prerm postrm)
  configure_file(${VEMO_DIST_DIR}/shortlink-service.${script} ${vemo_control_dir}/${script} COPYONLY)
  list(APPEND CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${vemo_control_dir}/${script})
endforeach()

include(CPack)
