# The page's own tests (Vitest), only where the page is built.
if(LANTERNFOLD_WITH_GUI)
  add_test(NAME ui COMMAND ${LANTERNFOLD_NPM} --prefix ${CMAKE_SOURCE_DIR}/ui run --silent test)
  set_tests_properties(ui PROPERTIES LABELS ui TIMEOUT 900)

  # The client's calls against the real backend's command table and argument decoding, through
  # the headless harness (the contract test skips itself when LANTERNFOLD_IPC is unset).
  add_test(NAME ui_contract
           COMMAND ${CMAKE_COMMAND} -E env LANTERNFOLD_IPC=$<TARGET_FILE:lanternfold-ipc>
                   ${LANTERNFOLD_NPM} --prefix ${CMAKE_SOURCE_DIR}/ui run --silent test -- src/backend/contract.test.ts)
  set_tests_properties(ui_contract PROPERTIES LABELS ui TIMEOUT 300)
endif()
