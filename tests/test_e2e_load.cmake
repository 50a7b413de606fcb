if(TEST test_e2e_load)
  tolvar_needs_pg(test_e2e_load)
  tolvar_needs_mariadb(test_e2e_load)
endif()
