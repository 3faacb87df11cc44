# Writes the module-definition file of a DLL whose exports are its own
# functions and data: the external symbols its objects define, less those of
# the C++ run-time library (template code instantiated in them), which every
# program carries itself and would otherwise find twice.
# cmake -DNM=... -DOBJECTS=a.obj|b.obj -DOUTPUT=file.def -DUNDERSCORE=ON|OFF -P WriteExports.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${objects}
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(exports "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^ ]+) ([A-Za-z]) ")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  # 32-bit x86 names carry a leading underscore that the file leaves out.
  if(UNDERSCORE AND name MATCHES "^_")
    string(SUBSTRING "${name}" 1 -1 name)
  endif()
  # Ours: C functions, and C++ names of the project's own namespace.
  if(name MATCHES "^_Z" AND NOT name MATCHES "7corvana")
    continue()
  endif()
  if(name MATCHES "^(__|\\.)")
    continue()
  endif()
  if(type MATCHES "[DdBbRr]")
    list(APPEND exports "  ${name} DATA")
  else()
    list(APPEND exports "  ${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
string(JOIN "\n" body ${exports})
file(WRITE ${OUTPUT} "EXPORTS\n${body}\n")
