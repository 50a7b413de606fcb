# The loader tests load rows into the private PostgreSQL cluster, and stop its server.
if(TEST test_loader_thread)
  tolvar_needs_pg(test_loader_thread)
endif()
