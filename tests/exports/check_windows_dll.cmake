# Reads Pellimore.dll with mingw-w64's objdump and checks one property of it,
# named by CHECK:
#   OnlyEntryPointExported      - the export table holds REALPluginMain alone
#   OnlySystemLibrariesImported - every imported DLL is a Windows system DLL,
#                                 so the file needs no mingw runtime DLLs
#   MachineIsX86_64             - a 64-bit x86 (PE32+) DLL
#   VersionResourcePresent      - a version resource naming the product and
#                                 its version, as shown in the file's properties
#   VersionNumbersMatch         - the resource's numeric file and product
#                                 versions (VS_FIXEDFILEINFO), which Windows
#                                 compares when it installs or updates a file,
#                                 are the project's major.minor.patch.0
# Inputs: CHECK, PLUGIN_FILE, OBJDUMP, PRODUCT_VERSION.
cmake_minimum_required(VERSION 3.25)

foreach(input IN ITEMS CHECK PLUGIN_FILE OBJDUMP)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()
if(NOT EXISTS "${PLUGIN_FILE}")
  message(FATAL_ERROR "${PLUGIN_FILE} does not exist")
endif()

function(read_objdump option result)
  execute_process(COMMAND "${OBJDUMP}" ${option} "${PLUGIN_FILE}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${option} failed (${status}): ${errors}")
  endif()
  set(${result} "${output}" PARENT_SCOPE)
endfunction()

# The lines of objdump's text between a heading and the next blank line.
function(section_lines text heading result)
  string(FIND "${text}" "${heading}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "objdump output has no \"${heading}\"")
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  string(REPLACE "\n" ";" lines "${block}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# UTF-16LE bytes of an ASCII text, as lower-case hex.
function(utf16_hex text result)
  string(HEX "${text}" narrow)
  string(REGEX REPLACE "(..)" "\\100" wide "${narrow}")
  set(${result} "${wide}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "OnlyEntryPointExported")
  read_objdump(-p dump)
  # Every exported address counts, also one exported by ordinal only.
  if(NOT dump MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)\n")
    message(FATAL_ERROR "no export table in ${PLUGIN_FILE}")
  endif()
  math(EXPR address_count "0x${CMAKE_MATCH_1}")
  section_lines("${dump}" "[Ordinal/Name Pointer] Table" lines)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT address_count EQUAL 1 OR NOT names STREQUAL "REALPluginMain")
    message(FATAL_ERROR "expected REALPluginMain as the only export; found ${address_count} exported "
                        "address(es), named: ${names}")
  endif()
  message(STATUS "exports: ${names}")

elseif(CHECK STREQUAL "OnlySystemLibrariesImported")
  read_objdump(-p dump)
  string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
  if(NOT entries)
    message(FATAL_ERROR "no import table in ${PLUGIN_FILE}")
  endif()
  # DLLs that every Windows installation has; anything else (libstdc++-6,
  # libgcc_s_seh-1, libwinpthread-1, ...) would have to ship beside the plug-in.
  set(system_dlls kernel32 msvcrt ucrtbase ntdll user32 advapi32 shell32 ole32 oleaut32 ws2_32 bcrypt version)
  set(imported "")
  set(foreign "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
    string(STRIP "${dll}" dll)
    list(APPEND imported "${dll}")
    string(TOLOWER "${dll}" name)
    string(REGEX REPLACE "\\.dll$" "" name "${name}")
    if(NOT name IN_LIST system_dlls AND NOT name MATCHES "^api-ms-win-")
      list(APPEND foreign "${dll}")
    endif()
  endforeach()
  if(foreign)
    message(FATAL_ERROR "imports from DLLs that are not part of Windows: ${foreign} (all imports: ${imported})")
  endif()
  message(STATUS "imports: ${imported}")

elseif(CHECK STREQUAL "MachineIsX86_64")
  read_objdump(-f header)
  read_objdump(-p dump)
  if(NOT header MATCHES "file format pei-x86-64" OR NOT header MATCHES "architecture: i386:x86-64")
    message(FATAL_ERROR "not a 64-bit x86 PE file:\n${header}")
  endif()
  if(NOT dump MATCHES "Magic[ \t]+020b[ \t]+\\(PE32\\+\\)")
    message(FATAL_ERROR "optional header is not PE32+")
  endif()
  section_lines("${dump}" "Characteristics" characteristics)
  if(NOT characteristics MATCHES "[ \t]DLL(;|$)")
    message(FATAL_ERROR "file is not marked as a DLL: ${characteristics}")
  endif()
  message(STATUS "pei-x86-64, PE32+, DLL")

elseif(CHECK STREQUAL "VersionResourcePresent")
  read_objdump(-p dump)
  # objdump names the data directory's entry even when it is empty.
  set(resource_size 0)
  if(dump MATCHES "Entry 2 [0-9a-fA-F]+ ([0-9a-fA-F]+) Resource Directory")
    math(EXPR resource_size "0x${CMAKE_MATCH_1}")
  endif()
  if(resource_size EQUAL 0)
    message(FATAL_ERROR "no resource directory in ${PLUGIN_FILE}")
  endif()
  # The top level of the resource tree lists resource types; 16 is RT_VERSION.
  # objdump indents type entries by three blanks after their offset.
  section_lines("${dump}" "The .rsrc Resource Directory section:" tree)
  set(has_version_type FALSE)
  foreach(line IN LISTS tree)
    if(line MATCHES "^[0-9a-f]+   Entry: ID: 0x0*10,")
      set(has_version_type TRUE)
    endif()
  endforeach()
  if(NOT has_version_type)
    string(REPLACE ";" "\n" tree_text "${tree}")
    message(FATAL_ERROR "the resources hold no version resource:\n${tree_text}")
  endif()
  # Each version string is its key, NUL, padding to a four-byte boundary and
  # its value, all in UTF-16.
  if(NOT DEFINED PRODUCT_VERSION OR PRODUCT_VERSION STREQUAL "")
    message(FATAL_ERROR "PRODUCT_VERSION is not set")
  endif()
  file(READ "${PLUGIN_FILE}" bytes HEX)
  foreach(pair IN ITEMS "ProductName=Pellimore" "FileVersion=${PRODUCT_VERSION}" "ProductVersion=${PRODUCT_VERSION}")
    string(REGEX REPLACE "=.*" "" key "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" value "${pair}")
    utf16_hex("${key}" key_hex)
    utf16_hex("${value}" value_hex)
    if(NOT bytes MATCHES "${key_hex}(0000)+${value_hex}0000")
      message(FATAL_ERROR "the version resource has no ${key} \"${value}\"")
    endif()
  endforeach()
  message(STATUS "version resource: ProductName Pellimore, version ${PRODUCT_VERSION}")

elseif(CHECK STREQUAL "VersionNumbersMatch")
  if(NOT PRODUCT_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "PRODUCT_VERSION \"${PRODUCT_VERSION}\" is not major.minor.patch")
  endif()
  set(expected "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  # The fixed block opens with the signature 0xFEEF04BD and the structure
  # version 0x00010000, then the file version and the product version, each
  # as two 32-bit words (major << 16 | minor, patch << 16 | build), all
  # little-endian.
  file(READ "${PLUGIN_FILE}" bytes HEX)
  string(FIND "${bytes}" "bd04effe00000100" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "the version resource has no fixed file information block")
  endif()
  math(EXPR odd "${start} % 2")
  if(odd)
    message(FATAL_ERROR "the fixed file information block's signature is not on a byte boundary")
  endif()
  math(EXPR words_start "${start} + 16")
  string(SUBSTRING "${bytes}" ${words_start} 32 words)
  # One version as major.minor.patch.build, from its two words at `offset`
  # (in hex digits) of `words`.
  function(fixed_version offset result)
    set(parts "")
    foreach(half IN ITEMS 4 0 12 8)
      math(EXPR at "${offset} + ${half}")
      string(SUBSTRING "${words}" ${at} 4 little)
      string(SUBSTRING "${little}" 2 2 high)
      string(SUBSTRING "${little}" 0 2 low)
      math(EXPR value "0x${high}${low}")
      list(APPEND parts ${value})
    endforeach()
    list(JOIN parts "." joined)
    set(${result} "${joined}" PARENT_SCOPE)
  endfunction()
  fixed_version(0 file_version)
  fixed_version(16 product_version)
  if(NOT file_version STREQUAL expected OR NOT product_version STREQUAL expected)
    message(FATAL_ERROR "the version resource's numbers are file ${file_version} and product ${product_version}, "
      "not the project's ${expected}")
  endif()
  message(STATUS "version resource numbers: file and product ${expected}")

else()
  message(FATAL_ERROR "unknown CHECK \"${CHECK}\"")
endif()
