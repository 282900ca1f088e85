# The page's own tests (Vitest), only where the page is built.
if(LANTERNFOLD_WITH_GUI)
  add_test(NAME ui COMMAND ${LANTERNFOLD_NPM} --prefix ${CMAKE_SOURCE_DIR}/ui run --silent test)
  set_tests_properties(ui PROPERTIES LABELS ui TIMEOUT 300)
endif()
