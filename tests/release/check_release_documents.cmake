# Checks the documents that ship with every release against the project's
# version: CHANGELOG.md opens with an "Unreleased" section followed by the
# entry of PROJECT_VERSION with its date (for a pre-release such as
# 1.3.0-dev, an entry of an earlier version), and LICENSE, INSTALL.md and
# THIRD-PARTY-NOTICES.txt exist. A release's version without its changelog
# entry fails here, before a release is made with it.
# Inputs: SOURCE_DIR, PROJECT_VERSION (with its pre-release mark, if any).
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/script_inputs.cmake)
require_inputs(SOURCE_DIR PROJECT_VERSION)

foreach(document IN ITEMS CHANGELOG.md LICENSE INSTALL.md THIRD-PARTY-NOTICES.txt)
  if(NOT EXISTS "${SOURCE_DIR}/${document}")
    message(FATAL_ERROR "${document} is missing")
  endif()
endforeach()

file(STRINGS "${SOURCE_DIR}/LICENSE" licence_lines LIMIT_COUNT 3)
list(GET licence_lines 0 licence_title)
if(NOT licence_title STREQUAL "MIT License" OR NOT licence_lines MATCHES "Copyright \\(c\\) [0-9]+ the Pellimore authors")
  message(FATAL_ERROR "LICENSE does not start with the MIT licence's title and the authors' copyright line")
endif()

# The release headings in their order, "## [name]" with an optional date.
file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" headings REGEX "^## ")
list(LENGTH headings heading_count)
if(heading_count LESS 2)
  message(FATAL_ERROR "CHANGELOG.md needs an \"## [Unreleased]\" section and at least one release entry")
endif()
list(GET headings 0 first)
list(GET headings 1 latest)
if(NOT first STREQUAL "## [Unreleased]")
  message(FATAL_ERROR "CHANGELOG.md's first section is \"${first}\", not \"## [Unreleased]\"")
endif()
set(date_pattern "[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]")
if(PROJECT_VERSION MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)-")
  # A pre-release: the latest entry is a release that came before it.
  set(next "${CMAKE_MATCH_1}")
  if(NOT latest MATCHES "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ${date_pattern}$")
    message(FATAL_ERROR "CHANGELOG.md's latest release entry is \"${latest}\", not \"## [x.y.z] - YYYY-MM-DD\"")
  endif()
  if(NOT CMAKE_MATCH_1 VERSION_LESS next)
    message(FATAL_ERROR "the project's version ${PROJECT_VERSION} is a pre-release of ${next}, but CHANGELOG.md "
                        "already has \"${latest}\"; a release's commit takes the mark off its version")
  endif()
else()
  string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
  if(NOT latest MATCHES "^## \\[${version_pattern}\\] - ${date_pattern}$")
    message(FATAL_ERROR "CHANGELOG.md's latest release entry is \"${latest}\"; the project's version "
                        "${PROJECT_VERSION} needs \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
  endif()
endif()
message(STATUS "changelog: ${latest}")
