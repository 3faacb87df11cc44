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
  # On Windows every file carries its run-time libraries already.
  if(CORVANA_OWN_CXX_RUNTIME AND NOT WIN32)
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

# What a library exports, and nothing else: the names of a version script on
# ELF targets, the names (and ordinals) of a module-definition file on
# Windows, both beside each other in the component's folder.
function(corvana_export_only target version_script module_definition)
  if(WIN32)
    target_sources(${target} PRIVATE ${module_definition})
  else()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${version_script})
    target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
  endif()
  target_link_options(${target} PRIVATE ${CORVANA_NO_UNDEFINED})
endfunction()

# A plug-in file of the host: a module named exactly `file_name`, exporting
# DLLRegister and DLLUnRegister and nothing else.
function(corvana_add_plugin target file_name)
  add_library(${target} MODULE ${ARGN})
  string(REGEX MATCH "\\.[^.]+$" suffix "${file_name}")
  string(REGEX REPLACE "\\.[^.]+$" "" base "${file_name}")
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${base}" SUFFIX "${suffix}"
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  corvana_export_only(${target} ${PROJECT_SOURCE_DIR}/plugin/plugin.map
                      ${PROJECT_SOURCE_DIR}/plugin/plugin.def)
  target_link_libraries(${target} PRIVATE corvana_plugin corvana_common)
  install(TARGETS ${target} LIBRARY DESTINATION lib/corvana)
endfunction()
