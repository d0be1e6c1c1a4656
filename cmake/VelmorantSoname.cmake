# velmorant_soname(<out> <library file>): the DT_SONAME a shared library carries, the name the
# program gives dlopen for a library it loads on first use (the loader then finds it where it
# finds the libraries the program links). Fails the configuration when the file has none.
function(velmorant_soname out library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${library}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  string(REGEX MATCH "SONAME +([^ \t\r\n]+)" found "${dump}")
  if(NOT status EQUAL 0 OR NOT found)
    message(FATAL_ERROR "${library} has no soname to load it by")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
