# Files carried inside the program: tolvan_embed(<target> <namespace> <symbol> <file>) compiles
# <file> into <target> as `extern const std::string_view <namespace>::<symbol>`, regenerated
# whenever the file changes. There is no #embed yet.
set(TOLVAN_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed-file.cmake")

function(tolvan_embed target namespace symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${file}" "-DOUTPUT=${out}" "-DNAMESPACE=${namespace}"
            "-DSYMBOL=${symbol}" -P "${TOLVAN_EMBED_SCRIPT}"
    DEPENDS "${file}" "${TOLVAN_EMBED_SCRIPT}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
