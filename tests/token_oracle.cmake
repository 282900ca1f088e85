# Compares our o200k_base counts with the reference tokenizer (npm "tiktoken") on the source tree
# and on generated text covering every class of characters the pre-tokenizer distinguishes.
add_test(NAME token_oracle
         COMMAND ${LANTERNFOLD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/oracle/token_oracle.cjs
                 $<TARGET_FILE:lanternfold-token-count> ${CMAKE_SOURCE_DIR} --random 5000 --seed 1)
set_tests_properties(token_oracle PROPERTIES LABELS oracle TIMEOUT 600)

# Every assigned code point in a few contexts: catches any character whose class the pre-tokenizer
# gets wrong (for example after an ICU upgrade).
add_test(NAME token_oracle_sweep
         COMMAND ${LANTERNFOLD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/oracle/token_oracle.cjs
                 $<TARGET_FILE:lanternfold-token-count> ${CMAKE_SOURCE_DIR} --random 0 --sweep)
set_tests_properties(token_oracle_sweep PROPERTIES LABELS oracle TIMEOUT 900)

# Large files are counted in parts cut where a piece always ends: the parts' counts must add up to
# the reference count of the whole text, on the source tree and on mixed text.
add_test(NAME token_oracle_parts
         COMMAND ${LANTERNFOLD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/oracle/token_oracle.cjs
                 $<TARGET_FILE:lanternfold-token-count> ${CMAKE_SOURCE_DIR} --random 5000 --seed 2 --parts)
set_tests_properties(token_oracle_parts PROPERTIES LABELS oracle TIMEOUT 600)
