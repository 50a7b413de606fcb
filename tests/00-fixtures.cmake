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
