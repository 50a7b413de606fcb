# The reliability suite runs the real program against the private PostgreSQL cluster; its support
# code reads spool files and writes scripts as the program does. Every scenario waits with a
# limit of its own, generous for a loaded machine; the program as a whole ends within this one.
if(TEST test_e2e_reliability_disk)
  tolvar_needs_pg(test_e2e_reliability_disk)
  target_link_libraries(test_e2e_reliability_disk PRIVATE router loader)
  set_tests_properties(test_e2e_reliability_disk PROPERTIES TIMEOUT 600)
endif()
