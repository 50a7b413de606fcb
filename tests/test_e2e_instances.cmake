# Instances run the real program against the private PostgreSQL cluster and read their status
# through Debian's prometheus-node-exporter and python3-prometheus-client, which must be installed
# (scripts/packages.txt): the test fails without them. Every wait has a limit of its own.
if(TEST test_e2e_instances)
  tolvar_needs_pg(test_e2e_instances)
  target_link_libraries(test_e2e_instances PRIVATE router loader)
  set_tests_properties(test_e2e_instances PROPERTIES TIMEOUT 420)
endif()
