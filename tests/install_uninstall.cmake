# The install route without a package: install, package build, uninstall, in that order.
add_test(NAME install_uninstall
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_uninstall.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR})
set_tests_properties(install_uninstall PROPERTIES TIMEOUT 300 RESOURCE_LOCK install_manifest)
