# Compiles files into the executable: norvane_embed_files(<output.cpp> <base dir> <files...>)
# generates a source that defines embeddedFiles(), each file named by its path below <base dir>.
function(norvane_embed_files output base_dir)
  set(inputs)
  foreach(f ${ARGN})
    list(APPEND inputs ${base_dir}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DBASE_DIR=${base_dir} "-DFILES=${ARGN}"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding ${ARGN}"
    VERBATIM)
endfunction()
