# The Windows program's resources (its manifest, icon group and version record) and subsystem:
# tolvan_program_resources(<target>) gives them to an executable of the program. Nothing happens
# in other builds.
set(TOLVAN_RESOURCE_DIR "${CMAKE_BINARY_DIR}/windows-resources")
set(TOLVAN_ICON "${TOLVAN_RESOURCE_DIR}/tolvan-launcher.ico")
set(TOLVAN_MANIFEST "${CMAKE_SOURCE_DIR}/src/setup/windows/tolvan-launcher.manifest")
set(TOLVAN_RESOURCE_SCRIPT "${TOLVAN_RESOURCE_DIR}/tolvan-launcher.rc")

if(WIN32)
  enable_language(RC)
  configure_file("${CMAKE_SOURCE_DIR}/src/setup/windows/tolvan-launcher.rc.in" "${TOLVAN_RESOURCE_SCRIPT}" @ONLY)
  set(icon_script "${CMAKE_CURRENT_LIST_DIR}/icon-file.cmake")
  set(icon_png "${CMAKE_SOURCE_DIR}/assets/window-icon.png")
  add_custom_command(
    OUTPUT "${TOLVAN_ICON}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${icon_png}" "-DOUTPUT=${TOLVAN_ICON}" -P "${icon_script}"
    DEPENDS "${icon_png}" "${icon_script}"
    COMMENT "Making the program's icon from ${icon_png}"
    VERBATIM)
  add_custom_target(tolvan_program_icon DEPENDS "${TOLVAN_ICON}")
endif()

function(tolvan_program_resources target)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE "${TOLVAN_RESOURCE_SCRIPT}")
  # windres reports no dependencies of its own.
  set_source_files_properties("${TOLVAN_RESOURCE_SCRIPT}" PROPERTIES OBJECT_DEPENDS "${TOLVAN_ICON};${TOLVAN_MANIFEST}")
  add_dependencies(${target} tolvan_program_icon)
  # No console window opens with it; a console command finds its parent's console itself.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
