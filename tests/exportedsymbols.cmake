# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# cmake -DNM=... -DLIBRARY=... -P exportedsymbols.cmake
#
# The library's dynamic symbols, demangled (nm -DC): every one that names a
# class of the project's is one of the six classes a host may call, and none
# names the helpers or their namespace. What the C++ runtime's templates
# export on their own (std::, typeinfo of function types), and Qt's classes'
# typeinfo that a sanitizer's checks of dynamic types emit, are not the
# project's and are passed over.
cmake_minimum_required(VERSION 3.16)
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY} RESULT_VARIABLE result OUTPUT_VARIABLE symbols
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} -DC ${LIBRARY} failed (${result}): ${errors}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(exported_classes Accounter AccounterController AccounterWorker FilesManager SignatureStrategy SignatureStrategy1)
set(helpers AccountingPrivate BackupFile BackupRecord DurableIo ErrorLog InterruptedWrite LedgerDirectory LedgerFile
    LedgerFormat LedgerLock LedgerStore Recorder RequestQueue)
set(failures "")
set(counted 0)
foreach(line IN LISTS symbols)
    # "0000000000012345 T FilesManager::headers()": the name after the type.
    if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] (.*)$")
        continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    foreach(helper IN LISTS helpers)
        if(name MATCHES "(^|[^A-Za-z0-9_])${helper}(::|[^A-Za-z0-9_]|$)")
            string(APPEND failures "  a helper is exported: ${name}\n")
        endif()
    endforeach()
    # The class a member symbol belongs to, or the one its typeinfo or
    # vtable is for.
    if(name MATCHES "^(typeinfo for |typeinfo name for |vtable for )?([A-Za-z_][A-Za-z0-9_]*)(::|$)")
        set(owner "${CMAKE_MATCH_2}")
        if(owner STREQUAL "std" OR owner STREQUAL "__gnu_cxx" OR owner MATCHES "^Q[A-Z]"
           OR NOT name MATCHES "::|^(typeinfo|vtable)")
            continue()
        endif()
        if(NOT owner IN_LIST exported_classes)
            string(APPEND failures "  not a class a host may call: ${name}\n")
        else()
            math(EXPR counted "${counted} + 1")
        endif()
    endif()
endforeach()
if(counted EQUAL 0)
    string(APPEND failures "  no symbol of the six classes found: is ${LIBRARY} the library?\n")
endif()
if(failures)
    message(FATAL_ERROR "${LIBRARY} exports what it should not:\n${failures}")
endif()
message(STATUS "${counted} symbols, all of the classes a host may call")
