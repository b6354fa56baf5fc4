# Reads Pellimore.dll with mingw-w64's objdump and checks one property of it,
# named by CHECK:
#   OnlyEntryPointExported      - the export table holds REALPluginMain alone
#   OnlySystemLibrariesImported - every imported DLL is a Windows system DLL,
#                                 so the file needs no mingw runtime DLLs
#   MachineIsX86_64             - a 64-bit x86 (PE32+) DLL
#   VersionResourcePresent      - a version resource naming the product and
#                                 the build's whole version (1.3.0-dev+3b508ac,
#                                 from the sources' commit as it is now), as
#                                 shown in the file's properties
#   VersionNumbersMatch         - the resource's numeric file and product
#                                 versions (VS_FIXEDFILEINFO), which Windows
#                                 compares when it installs or updates a file,
#                                 are the project's major.minor.patch.0, and
#                                 only a release's version lacks the
#                                 pre-release flag
#   WindowsRequirementsAsInstallSays - the header's subsystem and operating
#                                 system versions and every imported function
#                                 of every imported DLL are those INSTALL.md
#                                 lists under "Which Windows it needs", no
#                                 more and no fewer
# Inputs: CHECK, PLUGIN_FILE, OBJDUMP; SOURCE_DIR and VERSION (the project's
# version with its pre-release mark) for the version checks; INSTALL for
# WindowsRequirementsAsInstallSays.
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
  include("${SOURCE_DIR}/cmake/BuildVersion.cmake")
  pellimore_build_version_text("${SOURCE_DIR}" "${VERSION}" PRODUCT_VERSION)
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
  if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-[0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "VERSION \"${VERSION}\" is not major.minor.patch with an optional pre-release mark")
  endif()
  set(pre_release "${CMAKE_MATCH_4}")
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
  # The flags' mask and the flags follow the two versions; VS_FF_PRERELEASE
  # is 0x2.
  math(EXPR flags_start "${words_start} + 40")
  string(SUBSTRING "${bytes}" ${flags_start} 2 low_flags)
  math(EXPR pre_release_flag "0x${low_flags} & 2")
  if(pre_release AND NOT pre_release_flag)
    message(FATAL_ERROR "the version ${VERSION} is a pre-release, but the resource lacks the pre-release flag")
  elseif(NOT pre_release AND pre_release_flag)
    message(FATAL_ERROR "the version ${VERSION} is a release's, but the resource carries the pre-release flag")
  endif()
  message(STATUS "version resource numbers: file and product ${expected}; pre-release flag: ${pre_release_flag}")

elseif(CHECK STREQUAL "WindowsRequirementsAsInstallSays")
  if(NOT DEFINED INSTALL OR NOT EXISTS "${INSTALL}")
    message(FATAL_ERROR "INSTALL is not set or does not exist: \"${INSTALL}\"")
  endif()
  read_objdump(-p dump)
  foreach(field IN ITEMS OSystem Subsystem)
    if(NOT dump MATCHES "Major${field}Version[ \t]+([0-9]+)\n[^\n]*Minor${field}Version[ \t]+([0-9]+)" AND
       NOT dump MATCHES "Major${field}Version[ \t]+([0-9]+)\nMinor${field}Version[ \t]+([0-9]+)")
      message(FATAL_ERROR "objdump shows no Major${field}Version and Minor${field}Version")
    endif()
    set(header_${field} "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  endforeach()
  # The imports as objdump lists them: a "DLL Name:" line, then one line
  # per function (address, hint, name).
  string(REPLACE "\n" ";" dump_lines "${dump}")
  set(imports "")
  set(dll "")
  foreach(line IN LISTS dump_lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" dll)
    elseif(dll AND line MATCHES "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@?$]*)$")
      list(APPEND imports "${dll}!${CMAKE_MATCH_1}")
    elseif(line MATCHES "^$|^ [0-9a-f]+\t")
      set(dll "")
    endif()
  endforeach()
  if(NOT imports)
    message(FATAL_ERROR "no imported functions found in ${PLUGIN_FILE}")
  endif()

  # INSTALL.md's section: the header's two versions in its table, and one
  # line per DLL naming every function imported from it.
  file(READ "${INSTALL}" install)
  string(FIND "${install}" "## Which Windows it needs" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "INSTALL.md has no section \"## Which Windows it needs\"")
  endif()
  string(SUBSTRING "${install}" ${start} -1 section)
  string(FIND "${section}" "\n## " end)
  if(end GREATER 0)
    string(SUBSTRING "${section}" 0 ${end} section)
  endif()
  set(problems "")
  foreach(pair IN ITEMS "Subsystem=subsystem version" "OSystem=operating system version")
    string(REGEX REPLACE "=.*" "" field "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" words "${pair}")
    if(NOT section MATCHES "\\| [^|\n]*${words}[^|\n]*\\| ([0-9]+\\.[0-9]+) \\|")
      list(APPEND problems "INSTALL.md's table gives no ${words}")
    elseif(NOT CMAKE_MATCH_1 STREQUAL header_${field})
      list(APPEND problems "INSTALL.md says ${words} ${CMAKE_MATCH_1}, the header ${header_${field}}")
    endif()
  endforeach()
  string(REPLACE "\n" ";" section_lines "${section}")
  set(listed "")
  foreach(line IN LISTS section_lines)
    if(line MATCHES "^- `([^`]+\\.dll)`: (.+)$")
      set(listed_dll "${CMAKE_MATCH_1}")
      string(REGEX MATCHALL "`[^`]+`" names "${CMAKE_MATCH_2}")
      foreach(name IN LISTS names)
        string(REPLACE "`" "" name "${name}")
        list(APPEND listed "${listed_dll}!${name}")
      endforeach()
    endif()
  endforeach()
  set(unlisted "${imports}")
  list(REMOVE_ITEM unlisted ${listed})
  set(stale "${listed}")
  list(REMOVE_ITEM stale ${imports})
  if(unlisted)
    list(JOIN unlisted ", " text)
    list(APPEND problems "imported but not listed in INSTALL.md: ${text} (find the oldest Windows that has each, "
                         "and list it)")
  endif()
  if(stale)
    list(JOIN stale ", " text)
    list(APPEND problems "listed in INSTALL.md but not imported: ${text}")
  endif()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${PLUGIN_FILE} and INSTALL.md's \"Which Windows it needs\" disagree:\n  ${text}")
  endif()
  list(LENGTH imports count)
  message(STATUS "header: subsystem ${header_Subsystem}, operating system ${header_OSystem}; "
                 "${count} imported functions, each listed in INSTALL.md")

else()
  message(FATAL_ERROR "unknown CHECK \"${CHECK}\"")
endif()
