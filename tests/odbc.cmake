# The ODBC layer's tests run against the private PostgreSQL cluster, the private MariaDB server
# and a fresh SQLite file.
if(TEST test_platform_odbc)
  tolvar_needs_pg(test_platform_odbc)
  tolvar_needs_mariadb(test_platform_odbc)
endif()
