# Polls over SSH by the real program into the private PostgreSQL cluster.
if(TEST test_e2e_ssh)
  tolvar_needs_pg(test_e2e_ssh)
  target_link_libraries(test_e2e_ssh PRIVATE router)
  set_tests_properties(test_e2e_ssh PROPERTIES TIMEOUT 300)
endif()
