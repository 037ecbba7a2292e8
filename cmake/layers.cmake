# Each layer sees only its own headers and those of the layers it links: its include root is a
# folder of the build tree that holds a link to the layer's source folder alone, so a header of a
# layer it does not link cannot be found and a wrong include fails the build.
#
# Above the platform, a layer's sources are checked before they are compiled (check-includes.cmake):
# HEADERS are patterns of the headers of the libraries it links that it may include; where
# LAYER_HEADERS is given, those patterns are the only headers of the layers it links that it may
# include.
function(tolvan_layer name)
  cmake_parse_arguments(ARG "" "" "LINKS;LIBS;EXCLUDE;HEADERS;LAYER_HEADERS" ${ARGN})
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT EXISTS "${root}/${name}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${name}" "${root}/${name}" SYMBOLIC)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp")
  # Where the platforms differ, a concern has one file per platform: name_posix.cpp, name_win32.cpp.
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_SOURCE_DIR}/src/${name}/${ex}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${root}")
    target_compile_options(${name} PRIVATE ${TOLVAN_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS} ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${root}")
    target_link_libraries(${name} INTERFACE ${ARG_LINKS} ${ARG_LIBS})
  endif()
  if(NOT name STREQUAL "platform")
    tolvan_check_includes(${name})
  endif()
endfunction()

# Every source and header of the layer is looked at, those of the other platform and those left
# out of this build as well: each must hold on every target.
function(tolvan_check_includes name)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp" "${CMAKE_SOURCE_DIR}/src/${name}/*.hpp")
  set(dir "${CMAKE_BINARY_DIR}/include-checks")
  set(config "${dir}/${name}.cmake")
  set(stamp "${dir}/${name}.stamp")
  # Bracket arguments keep the patterns' backslashes as they are.
  set(text "set(layer ${name})\nset(stamp [==[${stamp}]==])\n")
  foreach(pair "files;files" "headers;ARG_HEADERS" "layer_headers;ARG_LAYER_HEADERS" "linked;ARG_LINKS")
    list(GET pair 0 var)
    list(GET pair 1 from)
    string(APPEND text "set(${var}")
    foreach(value IN LISTS ${from})
      string(APPEND text " [==[${value}]==]")
    endforeach()
    string(APPEND text ")\n")
  endforeach()
  file(CONFIGURE OUTPUT "${config}" CONTENT "${text}" @ONLY)
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DCONFIG=${config}" -P "${CMAKE_SOURCE_DIR}/cmake/check-includes.cmake"
    DEPENDS ${files} "${config}" "${CMAKE_SOURCE_DIR}/cmake/check-includes.cmake"
    COMMENT "Checking the includes of ${name}" VERBATIM)
  add_custom_target(${name}_includes DEPENDS "${stamp}")
  add_dependencies(${name} ${name}_includes)
endfunction()
