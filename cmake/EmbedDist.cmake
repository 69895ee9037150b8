# Turns every file under a folder into data compiled into the executable, plus a table of
# paths, so the server reads no files at run time. Re-runs when a file is added, removed or
# changed: the file listing is written at configure time (touched only when it changes) and is
# a dependency too, because a removed file alone would leave the generated source up to date.
function(wl_embed_dist dist_dir out_cpp)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dist_dir}/*)
  string(REPLACE ";" "\n" listing "${files}")
  file(CONFIGURE OUTPUT ${out_cpp}.files CONTENT "${listing}\n" @ONLY)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} -DOUT=${out_cpp} -P ${CMAKE_SOURCE_DIR}/cmake/embed_dist_run.cmake
    DEPENDS ${files} ${out_cpp}.files ${CMAKE_SOURCE_DIR}/cmake/embed_dist_run.cmake
    COMMENT "Embedding web client files")
endfunction()
