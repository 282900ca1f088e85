# The o200k_base vocabulary: converted from the npm package "tiktoken" (tools/tiktoken, installed by
# scripts/setup.sh), checked against the SHA-256 recorded in tools/tiktoken/o200k_base.sha256 and
# embedded compressed in lanternfold_core.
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
lanternfold_embed(TARGET lanternfold_core SYMBOL lanternfold_o200k_base INPUT ${LANTERNFOLD_O200K_TEXT})

# Prints token counts of files or texts; the oracle test compares it with the reference tokenizer.
add_executable(lanternfold-token-count ${LANTERNFOLD_TIKTOKEN_DIR}/token_count.cpp)
target_compile_options(lanternfold-token-count PRIVATE ${LANTERNFOLD_WARNINGS})
target_link_libraries(lanternfold-token-count PRIVATE lanternfold_core)
