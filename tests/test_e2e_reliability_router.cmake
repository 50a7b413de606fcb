# The reliability suite runs the real program against the private PostgreSQL cluster; its support
# code reads spool files and writes scripts as the program does. Every scenario waits with a
# limit of its own; the program as a whole ends well within this one.
if(TEST test_e2e_reliability_router)
  tolvar_needs_pg(test_e2e_reliability_router)
  target_link_libraries(test_e2e_reliability_router PRIVATE router loader)
  set_tests_properties(test_e2e_reliability_router PROPERTIES TIMEOUT 300)
endif()
