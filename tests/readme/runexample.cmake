# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=<example> -DPATHS=<dir|dir...> [-DEMULATOR=<runner>] -P runexample.cmake
#
# Runs the README's API example where none of the directories it names
# exists, checks that it exits 0, and that it created none of them.
string(REPLACE "|" ";" PATHS "${PATHS}")
foreach(path IN LISTS PATHS)
    if(EXISTS "${path}")
        message("SKIPPED: ${path} exists; the example would write into it")
        return()
    endif()
endforeach()

# EMULATOR runs a cross-built example (empty in a native build).
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" RESULT_VARIABLE result)
if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${PROGRAM} exited with ${result}")
endif()
foreach(path IN LISTS PATHS)
    if(EXISTS "${path}")
        message(FATAL_ERROR "${PROGRAM} created ${path}")
    endif()
endforeach()
