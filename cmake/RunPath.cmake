# Run paths. A program or library in bin/ ships: it is linked with the run
# path it keeps once installed, so that installing copies it unchanged.
# Otherwise CMake pads the build tree's run path with ':' to make room for
# rewriting it in place on install, and the loader reads each empty entry as
# "the current folder": a program started elsewhere would load libraries, even
# the C library, from wherever it was started.

# Marks every shared library, plug-in and program made in `directory` and
# below whose output lands in bin/.
function(corvana_build_with_install_run_path directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(output ${target} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    if(output STREQUAL CORVANA_BIN_DIR)
      set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    corvana_build_with_install_run_path(${subdirectory})
  endforeach()
endfunction()
