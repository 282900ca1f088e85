# The real window end to end: WebKitWebDriver drives build/lanternfold under a virtual display.
if(LANTERNFOLD_WITH_GUI)
  # The embedded page against the page build it came from (no display needed).
  add_executable(lanternfold_asset_tests ${CMAKE_CURRENT_SOURCE_DIR}/e2e/assets_test.cpp)
  target_compile_options(lanternfold_asset_tests PRIVATE ${LANTERNFOLD_WARNINGS})
  target_compile_definitions(
    lanternfold_asset_tests PRIVATE LANTERNFOLD_UI_DIST="${LANTERNFOLD_UI_DIST}"
    LANTERNFOLD_HIGHLIGHT_THEME="${LANTERNFOLD_UI_DIR}/node_modules/highlight.js/styles/github-dark.min.css")
  target_link_libraries(lanternfold_asset_tests PRIVATE lanternfold_assets OpenSSL::Crypto GTest::gtest GTest::gtest_main)
  gtest_discover_tests(lanternfold_asset_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS assets)

  find_program(LANTERNFOLD_XVFB_RUN xvfb-run)
  find_program(LANTERNFOLD_WEBDRIVER WebKitWebDriver)
  find_program(LANTERNFOLD_NODE node)
  if(LANTERNFOLD_NODE)
    add_test(NAME e2e_startup_without_display
             COMMAND ${LANTERNFOLD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/startup_failure.e2e.mjs $<TARGET_FILE:lanternfold>)
    set_tests_properties(e2e_startup_without_display PROPERTIES LABELS e2e TIMEOUT 120)
  endif()
  find_program(LANTERNFOLD_XCLIP xclip)
  if(LANTERNFOLD_XVFB_RUN AND LANTERNFOLD_WEBDRIVER AND LANTERNFOLD_NODE)
    # The window test reads the clipboard back with xclip; without it that one check fails.
    # Xvfb runs with -noreset: by default it resets when its last client leaves, and a test that
    # starts the application again right after one quits (a restart, the next shortcut) could meet
    # the display while it resets and fail to open it.
    add_test(NAME e2e_window
             COMMAND ${LANTERNFOLD_XVFB_RUN} -a -s "-screen 0 1400x900x24 -noreset"
                     ${LANTERNFOLD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window.e2e.mjs $<TARGET_FILE:lanternfold>
                     ${CMAKE_BINARY_DIR}/e2e-window.png)
    set_tests_properties(e2e_window PROPERTIES LABELS e2e TIMEOUT 240
                         ENVIRONMENT "WEBKIT_WEBDRIVER=${LANTERNFOLD_WEBDRIVER};XCLIP=${LANTERNFOLD_XCLIP}")
    # One test per journey (tests/e2e/journeys/NAME.e2e.mjs): the application driven as a user
    # would, across restarts, with a fixture repository; screenshots land beside the build.
    foreach(journey workbench git_diff path_list deliver secret_review find_and_preview reuse app_level late_answers dialog_keys)
      add_test(NAME e2e_journey_${journey}
               COMMAND ${LANTERNFOLD_XVFB_RUN} -a -s "-screen 0 1400x900x24 -noreset"
                       ${LANTERNFOLD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/journeys/${journey}.e2e.mjs
                       $<TARGET_FILE:lanternfold>)
      set_tests_properties(e2e_journey_${journey} PROPERTIES LABELS e2e TIMEOUT 300
                           ENVIRONMENT "WEBKIT_WEBDRIVER=${LANTERNFOLD_WEBDRIVER}")
    endforeach()
  endif()
  find_program(LANTERNFOLD_XDOTOOL xdotool)
  if(LANTERNFOLD_XVFB_RUN AND LANTERNFOLD_XDOTOOL AND LANTERNFOLD_NODE)
    add_test(NAME e2e_quit_shortcut
             COMMAND ${LANTERNFOLD_XVFB_RUN} -a -s "-screen 0 1400x900x24 -noreset"
                     ${LANTERNFOLD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/quit_shortcut.e2e.mjs $<TARGET_FILE:lanternfold>)
    set_tests_properties(e2e_quit_shortcut PROPERTIES LABELS e2e TIMEOUT 180
                         ENVIRONMENT "XDOTOOL=${LANTERNFOLD_XDOTOOL}")
  endif()
  if(NOT (LANTERNFOLD_XVFB_RUN AND LANTERNFOLD_WEBDRIVER AND LANTERNFOLD_NODE AND LANTERNFOLD_XDOTOOL))
    message(WARNING "xvfb-run, WebKitWebDriver, xdotool or node is missing: some end-to-end tests are not registered "
                    "(scripts/setup.sh installs them)")
  endif()
  if(NOT LANTERNFOLD_XCLIP)
    message(WARNING "xclip is missing: e2e_window cannot read the clipboard back (scripts/setup.sh installs it)")
  endif()
endif()
