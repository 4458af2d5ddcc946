# txdv_embed_note(<target> <type> <name> <file>)
# Embeds <file> into <target> as an ELF note of owner "TXDV" in the allocated section
# ".note.txdv.res", so the program finds it in its own memory (LoadModuleResource). The note's
# description is <type>, a zero byte, <name>, a zero byte, zero bytes up to a multiple of 4, then
# the file's bytes, taken in by `.incbin` from a generated assembler file.
enable_language(ASM)

function(txdv_embed_note target type name file)
  get_filename_component(file "${file}" ABSOLUTE)
  foreach(text type name file)
    string(REPLACE "\\" "\\\\" ${text}_asm "${${text}}")
    string(REPLACE "\"" "\\\"" ${text}_asm "${${text}_asm}")
  endforeach()
  string(MAKE_C_IDENTIFIER "${type}_${name}" id)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}_note_${id}.s")
  file(CONFIGURE OUTPUT "${asm}" @ONLY CONTENT [=[
  .section .note.txdv.res,"a",@note
  .balign 4
  .long 5
  .long 2f - 1f
  .long 0x100
  .asciz "TXDV"
  .balign 4
1:
  .asciz "@type_asm@"
  .asciz "@name_asm@"
  .balign 4
  .incbin "@file_asm@"
2:
  .balign 4
  .section .note.GNU-stack,"",@progbits
]=])
  target_sources(${target} PRIVATE "${asm}")
  set_source_files_properties("${asm}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${file}")
endfunction()
