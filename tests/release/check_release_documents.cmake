# Checks the documents that ship with every release against the project's
# version: CHANGELOG.md opens with an "Unreleased" section followed by the
# entry of PROJECT_VERSION with its date, and LICENSE and INSTALL.md exist.
# A version bump without its changelog entry fails here, before a release
# is made with it.
# Inputs: SOURCE_DIR, PROJECT_VERSION.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/script_inputs.cmake)
require_inputs(SOURCE_DIR PROJECT_VERSION)

foreach(document IN ITEMS CHANGELOG.md LICENSE INSTALL.md)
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
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT latest MATCHES "^## \\[${version_pattern}\\] - [0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]$")
  message(FATAL_ERROR "CHANGELOG.md's latest release entry is \"${latest}\"; the project's version "
                      "${PROJECT_VERSION} needs \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()
message(STATUS "changelog: ${latest}")
