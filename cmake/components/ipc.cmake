# The headless command harness: one command through the window's dispatcher, answer on stdout.
add_executable(lanternfold-ipc ${CMAKE_SOURCE_DIR}/src/ipc_main.cpp)
target_compile_options(lanternfold-ipc PRIVATE ${LANTERNFOLD_WARNINGS})
target_link_libraries(lanternfold-ipc PRIVATE lanternfold_core)
