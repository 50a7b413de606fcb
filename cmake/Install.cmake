# Desktop integration, service unit, schemas and the Debian package.
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/tolvar.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/systemd/tolvar.service
        DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/resources/tolvar.ini.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvar)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/schema/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvar/schema
        FILES_MATCHING PATTERN "*.sql")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tolvar developers <tolvar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Collects a router's IP accounting table into an SQL database")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tolvar polls a router over telnet, captures its IP accounting table, journals every row on\n disk and loads the rows through ODBC into an SQL database, with host names.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), qt6-qpa-plugins, libodbc2 | libodbc1, unixodbc")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "odbc-postgresql | libsqliteodbc | tdsodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql, libsqliteodbc, tdsodbc, odbc-mariadb")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
