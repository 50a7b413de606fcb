# The manual page renders without a warning, and it and the bash completion know every option
# `tolvar --help` lists: whoever adds an option adds it to both, or this fails.
add_test(NAME manpage_completion
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/manpage_completion.sh $<TARGET_FILE:tolvar>
                 ${PROJECT_BINARY_DIR}/install/tolvar.1.gz
                 ${PROJECT_SOURCE_DIR}/resources/bash-completion/tolvar)
set_tests_properties(manpage_completion PROPERTIES TIMEOUT 60)
