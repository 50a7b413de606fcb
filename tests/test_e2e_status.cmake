# The status of the real program against the private PostgreSQL cluster: a status folder that
# fills up is a tmpfs of the test's own (root, as in CI), and a hung program is one whose UI
# thread a helper holds with ptrace. Three missed heartbeats take 90 s; the instances that wait
# for them run side by side, so that the test waits once.
if(TEST test_e2e_status)
  tolvar_needs_pg(test_e2e_status)
  target_link_libraries(test_e2e_status PRIVATE router loader)
  set_tests_properties(test_e2e_status PROPERTIES TIMEOUT 600)
endif()
