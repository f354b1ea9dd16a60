# The source tree is cut into layers, each a static library over one folder of src/:
#
#   norvane_layer(<name> [FOLDER <folder>] [DEPENDS <layer>...])
#
# A layer's sources see only their own headers and those of the layers it depends on: every
# layer gets an include root of its own in the build folder that links to its folder alone, and
# the roots reach a target only through target_link_libraries. So a layer that includes a header
# of a layer above it fails to compile, and one that calls into a layer above it fails to link.
function(norvane_layer name)
  cmake_parse_arguments(LAYER "" "FOLDER" "DEPENDS" ${ARGN})
  if(NOT LAYER_FOLDER)
    set(LAYER_FOLDER ${name})
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  get_filename_component(link ${root}/${LAYER_FOLDER} DIRECTORY)
  file(MAKE_DIRECTORY ${link})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${LAYER_FOLDER} ${root}/${LAYER_FOLDER} SYMBOLIC)

  add_library(norvane_${name} STATIC)
  target_include_directories(norvane_${name} PUBLIC ${root})
  target_link_libraries(norvane_${name} PRIVATE norvane_warnings)
  foreach(dependency ${LAYER_DEPENDS})
    target_link_libraries(norvane_${name} PUBLIC norvane_${dependency})
  endforeach()
endfunction()
