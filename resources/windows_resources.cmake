# norvane_add_windows_resources(<target>): gives the Windows executable its icon, manifest and
# version information. The icon is drawn by the tray's own code, compiled for the build machine
# (the cross compiler's programs would need Wine to run) and run once; it is drawn again only
# when the drawing code changes.
function(norvane_add_windows_resources target)
  find_program(NORVANE_HOST_CXX NAMES c++ g++ REQUIRED
               DOC "C++ compiler for tools that run on the build machine")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(src ${PROJECT_SOURCE_DIR}/resources)
  set(icon_sources ${PROJECT_SOURCE_DIR}/src/tray/icon.cpp ${src}/write_icon_file.cpp)
  add_custom_command(
    OUTPUT ${out}/norvane-vpn.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${NORVANE_HOST_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/src -isystem /usr/include/stb
            ${icon_sources} -o ${out}/write-icon-file
    COMMAND ${out}/write-icon-file ${out}/norvane-vpn.ico
    DEPENDS ${icon_sources} ${PROJECT_SOURCE_DIR}/src/tray/icon.h
    COMMENT "Drawing the executable's icon"
    VERBATIM)

  set(NORVANE_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(NORVANE_ICON_FILE ${out}/norvane-vpn.ico)
  set(NORVANE_MANIFEST_FILE ${out}/norvane-vpn.manifest)
  configure_file(${src}/norvane-vpn.manifest.in ${NORVANE_MANIFEST_FILE} @ONLY)
  configure_file(${src}/norvane-vpn.rc.in ${out}/norvane-vpn.rc @ONLY)
  # windres reads the icon and manifest itself; tell the build that the object depends on them.
  set_source_files_properties(${out}/norvane-vpn.rc PROPERTIES
    OBJECT_DEPENDS "${out}/norvane-vpn.ico;${NORVANE_MANIFEST_FILE}")
  target_sources(${target} PRIVATE ${out}/norvane-vpn.rc ${out}/norvane-vpn.ico)
endfunction()
