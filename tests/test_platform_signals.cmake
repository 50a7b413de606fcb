# QSignalSpy waits for the bridge's signal in an event loop.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_platform_signals PRIVATE Qt6::Test)
