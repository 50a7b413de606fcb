# The reliability suite runs the real program against the private PostgreSQL cluster (and here the
# MariaDB server); its support code reads spool files and writes scripts as the program does.
# Every scenario waits with a limit of its own; the program as a whole ends well within this one.
if(TEST test_e2e_reliability_database)
  tolvar_needs_pg(test_e2e_reliability_database)
  target_link_libraries(test_e2e_reliability_database PRIVATE router loader)
  set_tests_properties(test_e2e_reliability_database PROPERTIES TIMEOUT 300)
  tolvar_needs_mariadb(test_e2e_reliability_database)
endif()
