# Reverse lookups run in a private network namespace through this small probe program.
add_executable(dns_probe ${CMAKE_CURRENT_SOURCE_DIR}/dns_probe.cpp)
target_link_libraries(dns_probe PRIVATE loader)
if(TARGET test_loader_dns)
  add_dependencies(test_loader_dns dns_probe)
  target_compile_definitions(test_loader_dns PRIVATE
    TOLVAR_DNS_PROBE="$<TARGET_FILE:dns_probe>"
    TOLVAR_DNS_SCRIPTS="${CMAKE_CURRENT_SOURCE_DIR}")
endif()

# The loader's database tests use the private PostgreSQL cluster and MariaDB server (and SQLite
# files of their own).
if(TEST test_loader_database)
  tolvar_needs_pg(test_loader_database)
  tolvar_needs_mariadb(test_loader_database)
endif()
