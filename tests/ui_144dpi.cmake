# The layout tests once more at 144 dpi, where Qt draws at a scale of 1.5 (a desktop's setting).
foreach(_pair "test_ui_dialogs;DialogLayout.*" "test_ui_properties;PropertiesLayout.*")
  list(GET _pair 0 _test)
  list(GET _pair 1 _filter)
  add_test(NAME ${_test}_144dpi COMMAND ${_test} --gtest_filter=${_filter})
  set_tests_properties(${_test}_144dpi PROPERTIES
    ENVIRONMENT "${TOLVAR_TEST_ENV};QT_FONT_DPI=144" TIMEOUT 600)
endforeach()
