# Checks what the link put into the shipped library beside the project's own
# code, from the link map (with its cross-reference table), the library's
# texts and its dynamic symbols. CHECK names the check:
#   NoGuardedStatics          - nothing refers to the C++ runtime's guard of
#                               function-local statics (__cxa_guard_acquire),
#                               which takes a lock, and on Windows has the
#                               thread library allocate one, on the first
#                               call that reaches such a static
#   ThirdPartyNoticesComplete - every component the link took in statically
#                               (archive members and start-up objects, and
#                               any whose source path the library's texts
#                               carry) is named in THIRD-PARTY-NOTICES.txt
# Inputs: CHECK, PLUGIN_FILE, LINK_MAP; NOTICES for ThirdPartyNoticesComplete;
# NM for NoGuardedStatics on a shared object.
cmake_minimum_required(VERSION 3.25)

foreach(input IN ITEMS CHECK PLUGIN_FILE LINK_MAP)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()
foreach(file IN ITEMS "${PLUGIN_FILE}" "${LINK_MAP}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} does not exist")
  endif()
endforeach()
file(READ "${LINK_MAP}" map)
get_filename_component(plugin_name "${PLUGIN_FILE}" NAME)

if(CHECK STREQUAL "NoGuardedStatics")
  # The map's lines that name the guard: the archive member it took in (and
  # for whom), and the cross-reference table's entry with every file that
  # refers to it.
  string(REGEX MATCHALL "[^\n]*\n[^\n]*__cxa_guard_(acquire|release|abort)[^\n]*" mentions "${map}")
  # The first few say enough.
  list(SUBLIST mentions 0 4 found)
  if(NM)
    execute_process(COMMAND "${NM}" -D --undefined-only "${PLUGIN_FILE}"
      OUTPUT_VARIABLE imports RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${NM} -D --undefined-only ${PLUGIN_FILE} failed (${status}): ${errors}")
    endif()
    string(REGEX MATCHALL "__cxa_guard_[a-z]+[^\n]*" imported "${imports}")
    foreach(symbol IN LISTS imported)
      list(APPEND found "imports ${symbol}")
    endforeach()
  endif()
  if(found)
    list(JOIN found "\n" listing)
    message(FATAL_ERROR "${plugin_name} uses the C++ runtime's guard of function-local statics, a lock taken "
                        "(and on Windows allocated) by the first call to reach such a static; make the static "
                        "a plain one or drop it. From the link map and the library:\n${listing}")
  endif()
  message(STATUS "no guarded statics: ${plugin_name} neither links nor imports __cxa_guard_acquire")

elseif(CHECK STREQUAL "ThirdPartyNoticesComplete")
  if(NOT DEFINED NOTICES OR NOT EXISTS "${NOTICES}")
    message(FATAL_ERROR "NOTICES is not set or does not exist: \"${NOTICES}\"")
  endif()
  file(READ "${NOTICES}" notices)
  # component_of(PATH MEMBER RESULT): the component a statically linked file
  # (an archive and its member, or an object) belongs to, as the notices name
  # it; "?" for one this check does not know.
  function(component_of path member result)
    get_filename_component(file "${path}" NAME)
    set(component "?")
    if(file MATCHES "^lib(std|sup)c\\+\\+\\.a$")
      set(component "libstdc++")
    elseif(file MATCHES "^(libgcc\\.a|libgcc_eh\\.a|crtbegin\\.o|crtend\\.o|crtbeginS\\.o|crtendS\\.o)$")
      set(component "libgcc")
    elseif(file MATCHES "^lib(win)?pthread\\.a$")
      set(component "winpthreads")
    elseif(file STREQUAL "libmingwex.a" AND member MATCHES "(gdtoa|dmisc|gmisc|-misc|mingw_pformat|strtodg|g_[a-z]+fmt)")
      set(component "gdtoa")
    elseif(path MATCHES "/x86_64-w64-mingw32/lib/[^/]+$")
      # The rest of mingw-w64's own folder: start-up objects, libmingw32,
      # libmingwex, and the import libraries with the runtime's helpers.
      set(component "mingw-w64 runtime")
    elseif(file MATCHES "^(crti\\.o|crtn\\.o|libc_nonshared\\.a)$")
      set(component "GNU C Library")
    endif()
    set(${result} "${component}" PARENT_SCOPE)
  endfunction()

  set(linked "")
  set(unknown "")
  # Archive members the link took in, as "path/libx.a(member.o)".
  string(REGEX MATCHALL "[^ \t\n(]+\\.a\\([^)\n]+\\)" members "${map}")
  list(REMOVE_DUPLICATES members)
  foreach(entry IN LISTS members)
    if(NOT entry MATCHES "^((.*/)?([^/]+\\.a))\\(([^)]+)\\)$")
      continue()
    endif()
    set(path "${CMAKE_MATCH_1}")
    set(archive "${CMAKE_MATCH_3}")
    set(member "${CMAKE_MATCH_4}")
    # The project's own objects, archived for the link.
    if(archive STREQUAL "objects.a")
      continue()
    endif()
    component_of("${path}" "${member}" component)
    if(component STREQUAL "?")
      list(APPEND unknown "${archive}(${member})")
    else()
      list(APPEND linked "${component}")
      set(evidence_${component} "${archive}(${member})")
    endif()
  endforeach()
  # Objects the link loaded whole: start-up and end objects.
  string(REGEX MATCHALL "\nLOAD [^\n]+\\.o" loads "${map}")
  foreach(entry IN LISTS loads)
    string(REGEX REPLACE "^\nLOAD " "" path "${entry}")
    get_filename_component(object "${path}" NAME)
    # The project's own objects and whole-library optimisation's output.
    if(path MATCHES "CMakeFiles/|\\.ltrans[0-9]*\\.ltrans\\.o$|\\.ltrans\\.o$")
      continue()
    endif()
    component_of("${path}" "" component)
    if(component STREQUAL "?")
      list(APPEND unknown "${object}")
    else()
      list(APPEND linked "${component}")
      set(evidence_${component} "${object}")
    endif()
  endforeach()
  # Source paths the library's own texts carry (an assertion's file name).
  file(STRINGS "${PLUGIN_FILE}" paths REGEX "mingw-w64-libraries/|mingw-w64-crt/|libgcc/|libstdc\\+\\+-v3/")
  foreach(path IN LISTS paths)
    if(path MATCHES "winpthreads")
      set(component "winpthreads")
    elseif(path MATCHES "gdtoa")
      set(component "gdtoa")
    elseif(path MATCHES "mingw-w64-")
      set(component "mingw-w64 runtime")
    elseif(path MATCHES "libstdc\\+\\+")
      set(component "libstdc++")
    else()
      set(component "libgcc")
    endif()
    list(APPEND linked "${component}")
    set(evidence_${component} "the text \"${path}\"")
  endforeach()
  list(REMOVE_DUPLICATES linked)
  if(unknown)
    list(REMOVE_DUPLICATES unknown)
    list(JOIN unknown ", " unknown_text)
    message(FATAL_ERROR "${plugin_name} links code this check does not know: ${unknown_text}. Find its licence "
                        "(/usr/share/doc/<package>/copyright), give its notice in THIRD-PARTY-NOTICES.txt and "
                        "name its component here.")
  endif()
  set(missing "")
  foreach(component IN LISTS linked)
    string(FIND "${notices}" "${component}" at)
    if(at EQUAL -1)
      list(APPEND missing "${component} (${evidence_${component}})")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "; " missing_text)
    message(FATAL_ERROR "${plugin_name} links components that THIRD-PARTY-NOTICES.txt does not name: ${missing_text}")
  endif()
  list(JOIN linked ", " linked_text)
  message(STATUS "statically linked, each named in the notices: ${linked_text}")

else()
  message(FATAL_ERROR "unknown CHECK \"${CHECK}\"")
endif()
