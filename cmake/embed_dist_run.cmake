# Script mode: writes OUT with the table `wl::webui::embeddedFiles()` (see
# src/webui/assets.hpp) over every file under DIST. The bytes are pulled in by the assembler's
# .incbin, which keeps generation and compilation fast for megabytes of client assets; each
# file's SHA-256 is written beside it so a changed file changes the generated source (and so
# is recompiled, also through the compiler cache).
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(f ${files})
  if(f STREQUAL ".gitkeep")
    continue()
  endif()
  file(SHA256 ${DIST}/${f} sum)
  file(SIZE ${DIST}/${f} size)
  set(path "${DIST}/${f}")
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  set(key "${f}")
  string(REPLACE "\\" "\\\\" key "${key}")
  string(REPLACE "\"" "\\\"" key "${key}")
  set(sym "wl_webui_dist_${i}")
  # Inside the raw-string asm block a path needs only the assembler's own quoting.
  string(APPEND asm "// ${key} sha256:${sum}\n.globl ${sym}\n.balign 16\n${sym}:\n.incbin \"${path}\"\n.byte 0\n")
  string(APPEND decls "extern \"C\" const char ${sym}[];\n")
  string(APPEND table "    {\"${key}\", std::string_view(${sym}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(body "// Generated at build time from webui/dist. Do not edit.\n#include \"webui/assets.hpp\"\n\n")
if(NOT asm STREQUAL "")
  string(REPLACE "// " "# " asm "${asm}")
  string(APPEND body "__asm__(R\"wlasm(\n.pushsection .rodata\n${asm}.popsection\n)wlasm\");\n\n${decls}\n")
endif()
string(APPEND body "namespace wl::webui {\nconst FileTree& embeddedFiles() {\n  static const FileTree tree{\n${table}  };\n  return tree;\n}\n}  // namespace wl::webui\n")
file(WRITE ${OUT}.tmp "${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
