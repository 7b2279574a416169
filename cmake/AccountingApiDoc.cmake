# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=<tree> -DOUTPUT_DIR=<dir> -DDOXYGEN=<doxygen> -P AccountingApiDoc.cmake
#
# The documentation a host's developer and an auditor read, as installed:
#
#   OUTPUT_DIR/html/index.html   the API reference of accounter.h (Doxygen)
#   OUTPUT_DIR/ledger-format.md  the files, their formats and recovery rules
#   OUTPUT_DIR/report-json.md    the JSON reports of accounting verify and status
#   OUTPUT_DIR/seals.md          the seals, their commissioning and what they prove
#
# The reference's main page is the README's introduction and its "Using the
# library" section, the API example included, so that the page shows the
# example the test suite builds and runs (tests/readme). Its links to
# docs/*.md point at the copies beside html/. docs/api/Doxyfile holds the
# settings; any Doxygen warning fails.
cmake_minimum_required(VERSION 3.16)

foreach(required SOURCE_DIR OUTPUT_DIR DOXYGEN)
    if(NOT ${required})
        message(FATAL_ERROR "AccountingApiDoc.cmake: ${required} is not set")
    endif()
endforeach()

file(READ "${SOURCE_DIR}/README.md" readme)
# The introduction: everything before the first section.
string(FIND "${readme}" "\n## " first_section)
if(first_section EQUAL -1)
    message(FATAL_ERROR "${SOURCE_DIR}/README.md has no section")
endif()
string(SUBSTRING "${readme}" 0 ${first_section} introduction)
# "Using the library", up to the next section.
string(FIND "${readme}" "\n## Using the library\n" using_start)
if(using_start EQUAL -1)
    message(FATAL_ERROR "${SOURCE_DIR}/README.md has no section \"Using the library\"")
endif()
string(SUBSTRING "${readme}" ${using_start} -1 using)
string(SUBSTRING "${using}" 1 -1 using)
string(FIND "${using}" "\n## " using_end)
if(NOT using_end EQUAL -1)
    string(SUBSTRING "${using}" 0 ${using_end} using)
endif()
if(NOT using MATCHES "<!-- api-example -->")
    message(FATAL_ERROR "README.md's \"Using the library\" holds no API example")
endif()
string(REPLACE "](docs/" "](../" using "${using}")

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(WRITE "${OUTPUT_DIR}/mainpage.md" "${introduction}\n\n${using}")
file(READ "${SOURCE_DIR}/docs/api/Doxyfile" doxyfile)
string(APPEND doxyfile "
INPUT                  = ${SOURCE_DIR}/src/accounter.h ${OUTPUT_DIR}/mainpage.md
USE_MDFILE_AS_MAINPAGE = ${OUTPUT_DIR}/mainpage.md
STRIP_FROM_PATH        = ${SOURCE_DIR}/src ${OUTPUT_DIR}
OUTPUT_DIRECTORY       = ${OUTPUT_DIR}
")
file(WRITE "${OUTPUT_DIR}/Doxyfile" "${doxyfile}")
# A fresh html/, so that nothing of an earlier run stays in the package.
file(REMOVE_RECURSE "${OUTPUT_DIR}/html")
execute_process(COMMAND "${DOXYGEN}" "${OUTPUT_DIR}/Doxyfile" WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "doxygen failed (${result}): the API reference has warnings")
endif()
foreach(document ledger-format.md report-json.md seals.md)
    configure_file("${SOURCE_DIR}/docs/${document}" "${OUTPUT_DIR}/${document}" COPYONLY)
endforeach()
