# The real window end to end: WebKitWebDriver drives build/lanternfold under a virtual display.
if(LANTERNFOLD_WITH_GUI)
  find_program(LANTERNFOLD_XVFB_RUN xvfb-run)
  find_program(LANTERNFOLD_WEBDRIVER WebKitWebDriver)
  find_program(LANTERNFOLD_NODE node)
  if(LANTERNFOLD_XVFB_RUN AND LANTERNFOLD_WEBDRIVER AND LANTERNFOLD_NODE)
    add_test(NAME e2e_window
             COMMAND ${LANTERNFOLD_XVFB_RUN} -a -s "-screen 0 1400x900x24"
                     ${LANTERNFOLD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window.e2e.mjs $<TARGET_FILE:lanternfold>
                     ${CMAKE_BINARY_DIR}/e2e-window.png)
    set_tests_properties(e2e_window PROPERTIES LABELS e2e TIMEOUT 240
                         ENVIRONMENT "WEBKIT_WEBDRIVER=${LANTERNFOLD_WEBDRIVER}")
  else()
    message(WARNING "xvfb-run, WebKitWebDriver or node is missing: the window's end-to-end test is not registered "
                    "(scripts/setup.sh installs them)")
  endif()
endif()
