# llama.cpp, prebuilt: the shared libraries and headers scripts/setup.sh keeps in the build tree
# (deps/llama-v0.9.0), each pinned in cmake/llama_pins.txt. With VELMORANT_LLAMA off the core is
# built without it and the local model runtimes answer "this build has no llama.cpp".
#
# Defines, when on: the interface targets velmorant_llama_headers (headers: the core opens libllama
# by VELMORANT_LLAMA_SONAME in VELMORANT_LLAMA_LIB_DIR on first use) and
# velmorant_llama (the same and the three libraries, for what calls llama.cpp directly), and
# VELMORANT_LLAMA_LIB_DIR, the folder the CPU backend variants are loaded from at run time.
option(VELMORANT_LLAMA "Build the local model runtimes on llama.cpp" ON)

if(VELMORANT_LLAMA)
  set(VELMORANT_LLAMA_DIR "${CMAKE_BINARY_DIR}/deps/llama-v0.9.0")
  set(_llama_pins "${CMAKE_CURRENT_SOURCE_DIR}/cmake/llama_pins.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_llama_pins}")

  function(_velmorant_llama_check out)
    file(STRINGS "${_llama_pins}" lines REGEX "^[0-9a-f]+  (lib|include)/")
    set(ok TRUE)
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^([0-9a-f]+)  (.*)$" _ "${line}")
      set(want "${CMAKE_MATCH_1}")
      set(file "${VELMORANT_LLAMA_DIR}/${CMAKE_MATCH_2}")
      if(NOT EXISTS "${file}")
        set(ok FALSE)
        break()
      endif()
      file(SHA256 "${file}" got)
      if(NOT got STREQUAL want)
        message(WARNING "${file} does not match its pin (${want}, got ${got})")
        set(ok FALSE)
        break()
      endif()
    endforeach()
    set(${out} ${ok} PARENT_SCOPE)
  endfunction()

  _velmorant_llama_check(_llama_ok)
  if(NOT _llama_ok)
    # A build tree that set-up has not seen yet (a release or benchmark tree): fetch into it now.
    message(STATUS "llama.cpp libraries missing here: running scripts/setup.sh ${CMAKE_BINARY_DIR}")
    execute_process(COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/scripts/setup.sh" "${CMAKE_BINARY_DIR}"
                    RESULT_VARIABLE _setup_rc)
    _velmorant_llama_check(_llama_ok)
    if(NOT _llama_ok)
      message(FATAL_ERROR "llama.cpp is not in ${VELMORANT_LLAMA_DIR}: run scripts/setup.sh "
                          "${CMAKE_BINARY_DIR}, or configure with -DVELMORANT_LLAMA=OFF")
    endif()
  endif()

  set(VELMORANT_LLAMA_LIB_DIR "${VELMORANT_LLAMA_DIR}/lib")
  # The core opens libllama, by its soname in this folder, the first time a model is used (core/ai
  # src/llama/library.cpp), so it takes the headers only.
  velmorant_soname(VELMORANT_LLAMA_SONAME "${VELMORANT_LLAMA_LIB_DIR}/libllama.v0.9.0.so")
  add_library(velmorant_llama_headers INTERFACE)
  target_include_directories(velmorant_llama_headers SYSTEM INTERFACE "${VELMORANT_LLAMA_DIR}/include")
  target_compile_definitions(velmorant_llama_headers INTERFACE
    VELMORANT_HAVE_LLAMA=1)
  # The tools, tests and benchmarks that call llama.cpp themselves link it.
  add_library(velmorant_llama INTERFACE)
  target_link_libraries(velmorant_llama INTERFACE velmorant_llama_headers
    "${VELMORANT_LLAMA_LIB_DIR}/libllama.v0.9.0.so"
    "${VELMORANT_LLAMA_LIB_DIR}/libggml.v0.9.0.so"
    "${VELMORANT_LLAMA_LIB_DIR}/libggml-base.so")
  target_link_options(velmorant_llama INTERFACE "LINKER:-rpath,${VELMORANT_LLAMA_LIB_DIR}")
endif()
