# The loader's messages include those a loader's start shows in the main window.
if(TEST test_loader_messages)
  target_link_libraries(test_loader_messages PRIVATE ui)
  add_dependencies(test_loader_messages tolvar)
endif()
