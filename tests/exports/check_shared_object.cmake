# Reads libpellimore.so's dynamic symbol table with nm and checks that the
# one symbol it defines for others is the function REALPluginMain; everything
# else stays hidden behind the version script.
# Inputs: PLUGIN_FILE, NM.
cmake_minimum_required(VERSION 3.25)

foreach(input IN ITEMS PLUGIN_FILE NM)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()
if(NOT EXISTS "${PLUGIN_FILE}")
  message(FATAL_ERROR "${PLUGIN_FILE} does not exist")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${PLUGIN_FILE}"
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only failed (${status}): ${errors}")
endif()

# Lines read "<address> <type> <name>[@version]"; the version nodes the
# version script names are absolute symbols (type A), not exports.
string(REPLACE "\n" ";" lines "${output}")
set(exports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND exports "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()

if(NOT exports STREQUAL "T REALPluginMain")
  message(FATAL_ERROR "expected the function REALPluginMain (type T) as the only defined dynamic symbol; "
                      "found: ${exports}")
endif()
message(STATUS "exports: ${exports}")
