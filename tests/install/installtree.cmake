# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# cmake -DBUILD_DIR=... -DPREFIX=... -DLIBDIR=... -DINCLUDEDIR=... -DQT_MAJOR=... -P installtree.cmake
#
# Installs the build into PREFIX (a fresh directory) and checks what landed:
# the library with both soname links, the public headers, the CMake
# package and the pkg-config file.
cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE ${PREFIX})
set(_config_args)
if(CONFIG)
    set(_config_args --config ${CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${_config_args}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(failures "")
macro(fail text)
    string(APPEND failures "  ${text}\n")
endmacro()

set(lib ${PREFIX}/${LIBDIR})
if(NOT EXISTS ${lib}/libAccounting.so.1.0.2 OR IS_SYMLINK ${lib}/libAccounting.so.1.0.2)
    fail("${LIBDIR}/libAccounting.so.1.0.2 is not the library file")
endif()
foreach(link_and_target "libAccounting.so.1=libAccounting.so.1.0.2" "libAccounting.so=libAccounting.so.1")
    string(REPLACE "=" ";" pair ${link_and_target})
    list(GET pair 0 link)
    list(GET pair 1 expected)
    if(NOT IS_SYMLINK ${lib}/${link})
        fail("${LIBDIR}/${link} is not a symbolic link")
    else()
        file(READ_SYMLINK ${lib}/${link} target)
        if(NOT target STREQUAL expected)
            fail("${LIBDIR}/${link} points to ${target}, not ${expected}")
        endif()
    endif()
endforeach()

file(GLOB_RECURSE headers RELATIVE ${PREFIX}/${INCLUDEDIR}/accounting ${PREFIX}/${INCLUDEDIR}/*)
list(SORT headers)
set(expected_headers accounter.h accountercontroller.h accounterworker.h accounting_export.h filesmanager.h
    signaturestrategy.h signaturestrategy1.h)
if(NOT headers STREQUAL expected_headers)
    fail("headers installed: '${headers}', expected '${expected_headers}'")
endif()

foreach(file AccountingConfig.cmake AccountingConfigVersion.cmake AccountingTargets.cmake)
    if(NOT EXISTS ${lib}/cmake/Accounting/${file})
        fail("${LIBDIR}/cmake/Accounting/${file} is missing")
    endif()
endforeach()
set(pc ${lib}/pkgconfig/accounting.pc)
if(NOT EXISTS ${pc})
    fail("${LIBDIR}/pkgconfig/accounting.pc is missing")
else()
    file(STRINGS ${pc} pc_lines)
    if(NOT "prefix=${PREFIX}" IN_LIST pc_lines)
        fail("accounting.pc does not say prefix=${PREFIX}")
    endif()
    if(NOT pc_lines MATCHES "Requires: Qt${QT_MAJOR}Core >= ")
        fail("accounting.pc does not require Qt${QT_MAJOR}Core")
    endif()
endif()

if(failures)
    message(FATAL_ERROR "The installed tree in ${PREFIX} is not as expected:\n${failures}")
endif()
message(STATUS "Installed into ${PREFIX}")
