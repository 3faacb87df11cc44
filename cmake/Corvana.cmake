# Build conventions shared by every component.

set(CORVANA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wundef -Wcast-qual)
if(CORVANA_WERROR)
  list(APPEND CORVANA_WARNINGS -Werror)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${CORVANA_WARNINGS}>")

if(CORVANA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The player's program and libraries carry the few parts of the C++
# run-time library they use: loading and binding libstdc++ at start costs a
# short run more than decoding a second of audio does. Not under the
# sanitizers, whose run time takes over the shared library's allocation.
if(CORVANA_SANITIZE)
  set(CORVANA_OWN_CXX_RUNTIME OFF)
else()
  option(CORVANA_OWN_CXX_RUNTIME "Link the C++ run-time library into the player and the host" ON)
endif()
function(corvana_own_cxx_runtime target)
  if(CORVANA_OWN_CXX_RUNTIME)
    # Kept private, so that no other component binds to this copy, and cut
    # to the sections the component uses.
    target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--exclude-libs,libstdc++.a
                        -Wl,--gc-sections)
  endif()
endfunction()

# Shared libraries and plug-ins name every library they need. Not so in a
# clang sanitizer build: there the sanitizer runtime lives in the program,
# and libraries find its symbols only when they are loaded.
if(CORVANA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CORVANA_NO_UNDEFINED "")
else()
  set(CORVANA_NO_UNDEFINED -Wl,--no-undefined)
endif()

# A plug-in file of the host: a module named exactly `file_name`, exporting
# DLLRegister and DLLUnRegister and nothing else.
function(corvana_add_plugin target file_name)
  add_library(${target} MODULE ${ARGN})
  string(REGEX MATCH "\\.[^.]+$" suffix "${file_name}")
  string(REGEX REPLACE "\\.[^.]+$" "" base "${file_name}")
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${base}" SUFFIX "${suffix}"
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/plugin/plugin.map)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/plugin/plugin.map ${CORVANA_NO_UNDEFINED})
  target_link_libraries(${target} PRIVATE corvana_plugin corvana_common)
  install(TARGETS ${target} LIBRARY DESTINATION lib/corvana)
endfunction()
