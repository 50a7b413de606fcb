# In a ThreadSanitizer build (-DTOLVAR_TSAN=ON) the loader tests run with the suppressions for
# Qt's uninstrumented event queue; any other report fails the test.
if(TOLVAR_TSAN)
  foreach(_test test_loader_thread test_loader_thread_mariadb test_spool_spoolfiles)
    if(TEST ${_test})
      set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/loader-tsan.supp second_deadlock_stack=1")
    endif()
  endforeach()
endif()
