# Checks that the built library is stripped and names its debug information:
# the library has no debug sections and a .gnu_debuglink section naming
# <file name>.debug, and that file lies beside it with the debug sections.
# Inputs: PLUGIN_FILE, OBJDUMP.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/script_inputs.cmake)
require_inputs(PLUGIN_FILE OBJDUMP)
set(debug_file "${PLUGIN_FILE}.debug")
foreach(file IN ITEMS "${PLUGIN_FILE}" "${debug_file}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} does not exist")
  endif()
endforeach()

# The section names of a file, from objdump's section headers.
function(section_names file result)
  execute_process(COMMAND "${OBJDUMP}" -h "${file}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${file} failed (${status}): ${errors}")
  endif()
  string(REGEX MATCHALL "\n *[0-9]+ [^ \n]+" rows "${output}")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n *[0-9]+ " "" name "${row}")
    list(APPEND names "${name}")
  endforeach()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

section_names("${PLUGIN_FILE}" shipped)
section_names("${debug_file}" separate)
set(shipped_debug "${shipped}")
list(FILTER shipped_debug INCLUDE REGEX "^\\.debug_")
if(shipped_debug)
  message(FATAL_ERROR "${PLUGIN_FILE} still carries debug sections: ${shipped_debug}")
endif()
if(NOT ".gnu_debuglink" IN_LIST shipped)
  message(FATAL_ERROR "${PLUGIN_FILE} has no .gnu_debuglink section (sections: ${shipped})")
endif()
if(NOT ".debug_info" IN_LIST separate OR NOT ".debug_line" IN_LIST separate)
  message(FATAL_ERROR "${debug_file} lacks .debug_info or .debug_line (sections: ${separate})")
endif()

# The link is the debug file's name, NUL-padded, then its CRC-32.
get_filename_component(debug_name "${debug_file}" NAME)
execute_process(COMMAND "${OBJDUMP}" -s -j .gnu_debuglink "${PLUGIN_FILE}"
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
string(REGEX MATCHALL "\n [0-9a-f]+ (([0-9a-f]+ ?)+)" rows "${dump}")
set(link_hex "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\n [0-9a-f]+ ([0-9a-f ]+).*" "\\1" words "${row}")
  string(REPLACE " " "" words "${words}")
  string(APPEND link_hex "${words}")
endforeach()
string(HEX "${debug_name}" name_hex)
string(FIND "${link_hex}" "${name_hex}00" at)
if(NOT status EQUAL 0 OR NOT at EQUAL 0)
  message(FATAL_ERROR "the .gnu_debuglink of ${PLUGIN_FILE} does not name ${debug_name} (its bytes: ${link_hex})")
endif()
message(STATUS "stripped; debug information in ${debug_name}")
