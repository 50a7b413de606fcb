# The loader tests load rows into the private PostgreSQL cluster and MariaDB server, and stop
# their servers.
if(TEST test_loader_thread)
  tolvar_needs_pg(test_loader_thread)
  tolvar_needs_mariadb(test_loader_thread)
endif()
