# Run by the build (cmake -DCONFIG=FILE -P check-includes.cmake) before a layer above the platform
# is compiled: the layer's sources may include the C++ standard library, the headers of the
# libraries the layer links (its HEADERS), its own headers and those of the layers it links (or,
# where it names them, only those: its LAYER_HEADERS), and nothing else. A system header there
# means that the platform seam is in the wrong place, and so does a test of the platform in the
# preprocessor: both fail the build, with every offending line named. CONFIG sets `layer`,
# `files`, `headers`, `layer_headers`, `linked` and `stamp`.
cmake_minimum_required(VERSION 3.20)
include("${CONFIG}")

# The C++ standard library (C++23), with the C library in its C++ form (<cstdio>, not <stdio.h>).
set(standard
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
  cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
  csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
  exception execution expected filesystem flat_map flat_set format forward_list fstream functional
  future generator initializer_list iomanip ios iosfwd iostream istream iterator latch limits list
  locale map mdspan memory memory_resource mutex new numbers numeric optional ostream print queue
  random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
  spanstream sstream stack stacktrace stdexcept stdfloat stop_token streambuf string string_view
  syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
  utility valarray variant vector version)
# The compiler's own SSE2 intrinsics: every x86-64 target has them, whatever its system.
set(compiler emmintrin.h)

# Sets `out` to whether the header matches one of the patterns (a list's name).
function(matches_any out header patterns)
  set(${out} FALSE PARENT_SCOPE)
  foreach(pattern IN LISTS ${patterns})
    if(header MATCHES "^(${pattern})$")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

set(problems "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*(include|if|ifdef|ifndef|elif)")
  file(RELATIVE_PATH name "${CMAKE_CURRENT_LIST_DIR}/.." "${file}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|__MINGW|__CYGWIN__|__linux|__unix|__APPLE__|_MSC_VER|_POSIX)")
      string(APPEND problems "  ${name}: ${line}  (a test of the platform)\n")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      matches_any(ok "${header}" headers)
      if(NOT ok AND NOT header IN_LIST standard AND NOT header IN_LIST compiler)
        string(APPEND problems "  ${name}: <${header}>  (not a header of the standard library or of a library ${layer} links)\n")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([a-z_]+)/[^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      set(owner "${CMAKE_MATCH_2}")
      if(NOT owner STREQUAL layer AND owner IN_LIST linked AND layer_headers)
        matches_any(ok "${header}" layer_headers)
        if(NOT ok)
          string(APPEND problems "  ${name}: \"${header}\"  (${layer} uses ${owner} only for what it names)\n")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "The ${layer} layer includes what it may not:\n${problems}"
    "What is system-specific belongs in src/platform, one file per concern and platform.")
endif()
file(TOUCH "${stamp}")
