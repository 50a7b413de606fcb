# The polls' loaders are held in the private PostgreSQL cluster.
if(TEST test_app_pollloaders)
  tolvar_needs_pg(test_app_pollloaders)
endif()
