# The private PostgreSQL cluster (scripts/pg-test-cluster) as the ctest fixture `pg`. This file
# sorts first among tests/*.cmake, so every other one can call tolvar_needs_pg(<test>).
set(TOLVAR_PG_DIR ${PROJECT_BINARY_DIR}/pg)
set(TOLVAR_PG_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/pg-test-cluster)

add_test(NAME pg_cluster_start COMMAND bash ${TOLVAR_PG_SCRIPT} start ${TOLVAR_PG_DIR})
add_test(NAME pg_cluster_stop COMMAND bash ${TOLVAR_PG_SCRIPT} stop ${TOLVAR_PG_DIR})
set_tests_properties(pg_cluster_start PROPERTIES
  FIXTURES_SETUP pg ENVIRONMENT "${TOLVAR_TEST_ENV}" TIMEOUT 120)
set_tests_properties(pg_cluster_stop PROPERTIES
  FIXTURES_CLEANUP pg ENVIRONMENT "${TOLVAR_TEST_ENV}" TIMEOUT 120)

# A test that talks to the cluster. They all share one server and one `traffic` database: tests
# reset its tables and stop its server, so two of them never run at the same time.
function(tolvar_needs_pg test)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED pg)
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK pg_cluster)
endfunction()

# The private MariaDB server (scripts/mariadb-test-cluster) as the ctest fixture `mariadb`.
set(TOLVAR_MARIADB_DIR ${PROJECT_BINARY_DIR}/mariadb)
set(TOLVAR_MARIADB_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/mariadb-test-cluster)

add_test(NAME mariadb_cluster_start COMMAND bash ${TOLVAR_MARIADB_SCRIPT} start ${TOLVAR_MARIADB_DIR})
add_test(NAME mariadb_cluster_stop COMMAND bash ${TOLVAR_MARIADB_SCRIPT} stop ${TOLVAR_MARIADB_DIR})
set_tests_properties(mariadb_cluster_start PROPERTIES
  FIXTURES_SETUP mariadb ENVIRONMENT "${TOLVAR_TEST_ENV}" TIMEOUT 120)
set_tests_properties(mariadb_cluster_stop PROPERTIES
  FIXTURES_CLEANUP mariadb ENVIRONMENT "${TOLVAR_TEST_ENV}" TIMEOUT 120)

# A test program whose tests named *MariaDB* talk to the MariaDB server. They run as a ctest test
# of their own, <test>_mariadb, with the server's fixture and lock only, so that they run beside
# the program's PostgreSQL tests instead of after them; the program's own entry leaves them out.
function(tolvar_needs_mariadb test)
  get_test_property(${test} ENVIRONMENT _environment)
  get_test_property(${test} TIMEOUT _timeout)
  add_test(NAME ${test}_mariadb COMMAND ${test} --gtest_filter=*MariaDB*)
  set_tests_properties(${test}_mariadb PROPERTIES
    ENVIRONMENT "${_environment}" TIMEOUT ${_timeout}
    FIXTURES_REQUIRED mariadb RESOURCE_LOCK mariadb_cluster)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-*MariaDB*")
endfunction()
