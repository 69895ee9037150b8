# Turns every file under a folder into a C++ byte array plus a table of paths, so the
# server reads no files at run time. Re-runs when a file is added, removed or changed.
function(wl_embed_dist dist_dir out_cpp)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dist_dir}/*)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} -DOUT=${out_cpp} -P ${CMAKE_SOURCE_DIR}/cmake/embed_dist_run.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_dist_run.cmake
    COMMENT "Embedding web client files")
endfunction()
