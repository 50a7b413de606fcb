# The restart after OK, end to end: a scripted user drives the program's own run (see
# restart_driver.cpp), which starts again in its own process.
add_executable(tolvar-restart-driver ${CMAKE_CURRENT_SOURCE_DIR}/restart_driver.cpp)
target_link_libraries(tolvar-restart-driver PRIVATE ui)
add_dependencies(test_e2e_restart tolvar-restart-driver)
target_compile_definitions(test_e2e_restart PRIVATE
  TOLVAR_RESTART_DRIVER="$<TARGET_FILE:tolvar-restart-driver>")
