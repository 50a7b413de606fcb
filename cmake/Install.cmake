# Desktop integration, service unit, schemas, documentation and the Debian package.
# An installed program is recognised by share/tolvar/ beside its bin/ (platform/ExecutablePaths):
# it keeps its spool and log files in the user's state directory, never beside the executable.

set(TOLVAR_MAINTAINER_DEFAULT "Tolvar Maintainers <tolvar-maintainers@example.org>")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  # The Debian packaging tools' own convention for who builds the package.
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(TOLVAR_MAINTAINER_DEFAULT "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(TOLVAR_MAINTAINER_DEFAULT "$ENV{DEBEMAIL}")
  endif()
endif()
set(TOLVAR_MAINTAINER "${TOLVAR_MAINTAINER_DEFAULT}" CACHE STRING
    "Maintainer of the Debian package: Name <address>")

install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/tolvar.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/tolvar.ini.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvar)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/schema/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvar/schema
        FILES_MATCHING PATTERN "*.sql")

configure_file(${PROJECT_SOURCE_DIR}/cmake/InstallUserUnit.cmake.in
               ${PROJECT_BINARY_DIR}/install/InstallUserUnit.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/install/InstallUserUnit.cmake)

# Documentation as Debian expects it: a machine-readable copyright file and a changelog
# compressed the reproducible way (no name, no time stamp).
foreach(_doc copyright changelog)
  configure_file(${PROJECT_SOURCE_DIR}/resources/debian/${_doc}
                 ${PROJECT_BINARY_DIR}/install/${_doc} @ONLY)
endforeach()
find_program(TOLVAR_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/install/changelog.gz
  COMMAND ${TOLVAR_GZIP} -9nc ${PROJECT_BINARY_DIR}/install/changelog
          > ${PROJECT_BINARY_DIR}/install/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/install/changelog
  VERBATIM)
add_custom_target(tolvar_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/install/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/install/copyright ${PROJECT_BINARY_DIR}/install/changelog.gz
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A logrotate example that renames the log file and creates none: Tolvar opens it for each record.
install(FILES ${PROJECT_SOURCE_DIR}/resources/logrotate/tolvar
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME tolvar.logrotate)

# The manual page, compressed the same reproducible way (man finds it for a prefix whose bin/ is
# on PATH), and the bash completion, which bash-completion loads from
# share/bash-completion/completions of /usr, /usr/local and $XDG_DATA_HOME (~/.local/share).
configure_file(${PROJECT_SOURCE_DIR}/resources/man/tolvar.1 ${PROJECT_BINARY_DIR}/install/tolvar.1
               @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/install/tolvar.1.gz
  COMMAND ${TOLVAR_GZIP} -9nc ${PROJECT_BINARY_DIR}/install/tolvar.1
          > ${PROJECT_BINARY_DIR}/install/tolvar.1.gz
  DEPENDS ${PROJECT_BINARY_DIR}/install/tolvar.1
  VERBATIM)
add_custom_target(tolvar_manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/install/tolvar.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/install/tolvar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/resources/bash-completion/tolvar
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TOLVAR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVAR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Collects a router's IP accounting table into an SQL database")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tolvar polls a router over telnet, captures its IP accounting table, journals\n every row on disk and loads the rows through ODBC into an SQL database, with\n host names. It runs behind a tray icon, or headless as a systemd user service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The libraries it links (libc, Qt, unixODBC) come from dpkg-shlibdeps; these are loaded at run
# time: the platform plugins (offscreen included) and the driver manager's configuration.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, unixodbc")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "odbc-postgresql | libsqliteodbc | tdsodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql, libsqliteodbc, tdsodbc, odbc-mariadb")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# Last of all the install rules: the list of what the install wrote.
configure_file(${PROJECT_SOURCE_DIR}/cmake/InstalledFiles.cmake.in
               ${PROJECT_BINARY_DIR}/install/InstalledFiles.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/install/InstalledFiles.cmake)
