# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=... -DWORK_DIR=... [-DEMULATOR=...] -P runinfreshdirectory.cmake
#
# Runs PROGRAM with WORK_DIR, made empty first, as its one argument (under
# EMULATOR in a cross build); fails with the program's output when it exits
# with anything but 0.
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${WORK_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(STATUS "${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${WORK_DIR} failed (${result})")
endif()
