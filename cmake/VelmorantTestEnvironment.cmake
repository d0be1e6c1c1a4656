# velmorant_test_environment(<test program> <NAME=value>...)
#
# Sets every variable given on each test that gtest_discover_tests(<test program> ...) found
# (its default test list, <test program>_TESTS). The PROPERTIES argument of gtest_discover_tests
# cannot carry a list: its values are split into separate property arguments when the tests are
# discovered, so "ENVIRONMENT A=1;B=2" would set only A. Here a file included after the discovered
# tests sets the whole list at once. Call it after gtest_discover_tests, in the same folder.
function(velmorant_test_environment program)
  if(NOT ARGN)
    message(FATAL_ERROR "velmorant_test_environment(${program}): no variables given")
  endif()
  foreach(variable IN LISTS ARGN)
    if(NOT variable MATCHES "^[A-Za-z_][A-Za-z0-9_]*=")
      message(FATAL_ERROR "velmorant_test_environment(${program}): '${variable}' is not NAME=value")
    endif()
    if(variable MATCHES "[]\"\\\\]")
      message(FATAL_ERROR "velmorant_test_environment(${program}): '${variable}' holds a quote, backslash or ]")
    endif()
  endforeach()
  list(JOIN ARGN ";" joined)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${program}_environment.cmake")
  file(WRITE "${file}"
    "# Written by velmorant_test_environment: the environment of ${program}'s tests.\n"
    "if(NOT \"\${${program}_TESTS}\" STREQUAL \"\")\n"
    "  set_tests_properties(\${${program}_TESTS} PROPERTIES ENVIRONMENT [==[${joined}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# The sanitisers' settings every test program runs with: leaks are checked, and an undefined
# behaviour report shows where it happened.
set(VELMORANT_SANITIZER_TEST_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1" "UBSAN_OPTIONS=print_stacktrace=1")
