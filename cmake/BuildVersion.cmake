# The version a build reports, in the trace's first line, in the DLL's
# version resource and in the demo's summary.
#
# A release's commit sets PELLIMORE_VERSION in CMakeLists.txt to
# major.minor.patch alone and its builds say just that. Every other commit
# carries a pre-release mark (1.3.0-dev) and its builds add the commit as
# build metadata: 1.3.0-dev+3b508ac. A tree with changes not yet committed
# adds ".dirty" (1.3.0-dev+3b508ac.dirty), a release tree too (1.3.0+a130bc4.dirty),
# so only a build of the release's own commit says the plain version. The
# commit is the first seven digits of its id, always seven, so the same
# commit gives the same bytes however long the history grows; no date or
# time goes in. Without git (sources from an archive) a build says the
# version alone.
#
# Included by CMakeLists.txt for pellimore_build_version_text(), and run
# as a script at every build (cmake -P) to write the header
# pellimore_build_version.h, rewritten only when its text changes:
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P BuildVersion.cmake

# pellimore_build_version_text(SOURCE_DIR VERSION RESULT): the version text
# of a build of SOURCE_DIR as it is now.
function(pellimore_build_version_text source_dir version result)
  set(text "${version}")
  find_program(PELLIMORE_GIT NAMES git)
  set(commit "")
  set(changes "")
  if(PELLIMORE_GIT)
    execute_process(COMMAND "${PELLIMORE_GIT}" -C "${source_dir}" rev-parse --verify -q HEAD
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(commit "")
    endif()
    if(commit)
      # Tracked files only: a build folder or an editor's file beside the
      # sources is no change to them.
      execute_process(COMMAND "${PELLIMORE_GIT}" -C "${source_dir}" status --porcelain --untracked-files=no
        OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(commit)
    string(SUBSTRING "${commit}" 0 7 short)
    set(metadata "")
    if(version MATCHES "-")
      set(metadata "${short}")
    endif()
    if(NOT changes STREQUAL "")
      set(metadata "${short}.dirty")
    endif()
    if(metadata)
      set(text "${version}+${metadata}")
    endif()
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED OUTPUT)
  foreach(input IN ITEMS SOURCE_DIR VERSION OUTPUT)
    if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
      message(FATAL_ERROR "${input} is not set")
    endif()
  endforeach()
  pellimore_build_version_text("${SOURCE_DIR}" "${VERSION}" text)
  if(VERSION MATCHES "-")
    set(release 0)
  else()
    set(release 1)
  endif()
  # A header for C++ and for the resource compiler alike.
  file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "// Written by cmake/BuildVersion.cmake at every build; do not edit.
#pragma once
#define PELLIMORE_BUILD_VERSION \"${text}\"
// 1 for a release's version (no pre-release mark), else 0.
#define PELLIMORE_RELEASE_VERSION ${release}
" @ONLY)
endif()
