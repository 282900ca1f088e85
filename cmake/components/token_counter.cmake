# The o200k_base vocabulary: converted from the npm package "tiktoken" (tools/tiktoken, installed by
# scripts/setup.sh) and checked against the SHA-256 recorded in tools/tiktoken/o200k_base.sha256.
# The executable carries the encoder's lookup tables built from it (not the text): the encoder uses
# them where they lie, so nothing is decoded or hashed when a process first counts.
set(LANTERNFOLD_TIKTOKEN_DIR ${CMAKE_SOURCE_DIR}/tools/tiktoken)
set(LANTERNFOLD_O200K_JSON ${LANTERNFOLD_TIKTOKEN_DIR}/node_modules/tiktoken/encoders/o200k_base.json)
set(LANTERNFOLD_O200K_TEXT ${CMAKE_BINARY_DIR}/generated/o200k_base.tiktoken)

find_program(LANTERNFOLD_NODE NAMES node nodejs)
if(NOT LANTERNFOLD_NODE)
  message(FATAL_ERROR "Node.js is needed to build the o200k_base vocabulary; run scripts/setup.sh")
endif()
if(NOT EXISTS ${LANTERNFOLD_O200K_JSON})
  message(FATAL_ERROR "${LANTERNFOLD_O200K_JSON} is missing: the npm package \"tiktoken\" is not installed "
                      "in tools/tiktoken; run scripts/setup.sh")
endif()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${LANTERNFOLD_O200K_TEXT}
  COMMAND ${LANTERNFOLD_NODE} ${LANTERNFOLD_TIKTOKEN_DIR}/make_vocabulary.mjs ${LANTERNFOLD_O200K_JSON}
          ${LANTERNFOLD_O200K_TEXT} ${LANTERNFOLD_TIKTOKEN_DIR}/o200k_base.sha256
  DEPENDS ${LANTERNFOLD_TIKTOKEN_DIR}/make_vocabulary.mjs ${LANTERNFOLD_O200K_JSON}
          ${LANTERNFOLD_TIKTOKEN_DIR}/o200k_base.sha256
  COMMENT "Converting and checking the o200k_base vocabulary"
  VERBATIM)

# Host tool: the same table building as the encoder's own (src/token_vocabulary.cpp), run once at
# build time; the block it writes is linked into lanternfold_core's read-only data.
add_executable(lanternfold-token-table tools/token_table.cpp ${CMAKE_SOURCE_DIR}/src/token_vocabulary.cpp)
target_include_directories(lanternfold-token-table PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(lanternfold-token-table PRIVATE ${LANTERNFOLD_WARNINGS})
target_link_libraries(lanternfold-token-table PRIVATE fmt::fmt)
set(LANTERNFOLD_O200K_TABLE ${CMAKE_BINARY_DIR}/embedded/lanternfold_o200k_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/embedded)
add_custom_command(
  OUTPUT ${LANTERNFOLD_O200K_TABLE}
  COMMAND lanternfold-token-table ${LANTERNFOLD_O200K_TEXT} ${LANTERNFOLD_O200K_TABLE} lanternfold_o200k_table
  DEPENDS lanternfold-token-table ${LANTERNFOLD_O200K_TEXT}
  COMMENT "Building the o200k_base lookup tables"
  VERBATIM)
target_sources(lanternfold_core PRIVATE ${LANTERNFOLD_O200K_TABLE})

# Prints token counts of files or texts; the oracle test compares it with the reference tokenizer.
add_executable(lanternfold-token-count ${LANTERNFOLD_TIKTOKEN_DIR}/token_count.cpp)
target_compile_options(lanternfold-token-count PRIVATE ${LANTERNFOLD_WARNINGS})
target_link_libraries(lanternfold-token-count PRIVATE lanternfold_core)
