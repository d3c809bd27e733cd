# sorvinta_embed(TARGET SYMBOL FILE): links FILE's bytes into TARGET as
#   extern "C" const unsigned char SYMBOL[]; extern "C" const unsigned char SYMBOL_end[];
# through the assembler's .incbin, so embedding costs the same at any size.
function(sorvinta_embed target symbol file)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${asm}"
    ".section .rodata\n"
    ".global ${symbol}\n.global ${symbol}_end\n"
    ".balign 16\n${symbol}:\n.incbin \"${file}\"\n${symbol}_end:\n.byte 0\n"
    ".section .note.GNU-stack,\"\",@progbits\n")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${file}" LANGUAGE C COMPILE_OPTIONS "-xassembler-with-cpp")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
