# velmorant_link_first(<executable> <library>): names the libraries that <library> lists in its
# VELMORANT_LINK_FIRST property first on <executable>'s link line, before every other library.
#
# The loader looks each symbol up through a program's libraries in the order the program names
# them (its own, then theirs), and Debian's libraries have every symbol bound at start. A library
# that makes thousands of lookups of its own symbols (SQLite and the HTML parser, which the core's
# shared library brings) ends each of them at the first libraries searched when it is named first,
# instead of after some fifty; docs/performance-history.md
# ("What the libraries and the window cost, step by step (19 December 2026)") shows the gain.
# Only libraries that define no name another of the program's libraries defines belong in the
# list, so that no symbol changes hands. The library that brings them says which they are, so that
# the program's build file names none of the core's private libraries.
#
# Nothing is moved in a sanitised build (AddressSanitizer or ThreadSanitizer), whose runtime must
# stay the first library searched.
function(velmorant_link_first executable library)
  if(VELMORANT_SANITIZE OR VELMORANT_TSAN)
    return()
  endif()
  get_target_property(first ${library} VELMORANT_LINK_FIRST)
  if(NOT first)
    return()
  endif()
  target_link_options(${executable} BEFORE PRIVATE "LINKER:--push-state,--no-as-needed" ${first}
    "LINKER:--pop-state")
endfunction()
