# The layout tests once more at 120, 144 and 192 dpi, where Qt draws at a scale of 1.25, 1.5 and 2
# (a desktop's setting).
foreach(_dpi 120 144 192)
  foreach(_pair "test_ui_dialogs;DialogLayout.*" "test_ui_properties;PropertiesLayout.*")
    list(GET _pair 0 _test)
    list(GET _pair 1 _filter)
    add_test(NAME ${_test}_${_dpi}dpi COMMAND ${_test} --gtest_filter=${_filter})
    set_tests_properties(${_test}_${_dpi}dpi PROPERTIES
      ENVIRONMENT "${TOLVAR_TEST_ENV};QT_FONT_DPI=${_dpi}" TIMEOUT 600)
  endforeach()
endforeach()
