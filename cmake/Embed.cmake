# lanternfold_embed(TARGET <target> SYMBOL <c-identifier> INPUT <file> [DEPENDS <targets...>])
# Compresses INPUT with zlib at build time and links the bytes into TARGET.
# Read them back with support::embedded_inflate (src/support/embedded.hpp):
#   LANTERNFOLD_DECLARE_EMBEDDED(SYMBOL);
function(lanternfold_embed)
  cmake_parse_arguments(E "" "TARGET;SYMBOL;INPUT" "DEPENDS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/embedded/${E_SYMBOL}.cpp)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/embedded)
  add_custom_command(
    OUTPUT ${out}
    COMMAND lanternfold-embed ${E_INPUT} ${out} ${E_SYMBOL}
    DEPENDS lanternfold-embed ${E_INPUT} ${E_DEPENDS}
    COMMENT "Embedding ${E_INPUT} as ${E_SYMBOL}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
