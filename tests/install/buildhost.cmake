# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# cmake -DMETHOD=cmake|pkgconfig -DHOST_SOURCE_DIR=... -DWORK_DIR=... -DPREFIX=... -P buildhost.cmake
#
# Configures, builds and runs the host program in HOST_SOURCE_DIR against the
# package installed in PREFIX, finding it by METHOD.
cmake_minimum_required(VERSION 3.16)

set(build_dir ${WORK_DIR}/host-${METHOD})
set(ledger_dir ${WORK_DIR}/ledger-${METHOD})
file(REMOVE_RECURSE ${build_dir} ${ledger_dir})
file(MAKE_DIRECTORY ${ledger_dir})

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    message(STATUS "${what}: ok")
    set(output "${output}" PARENT_SCOPE)
endfunction()

set(configure_args -S ${HOST_SOURCE_DIR} -B ${build_dir} -DHOST_FIND_WITH=${METHOD}
    "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_LINK_FLAGS}")
if(GENERATOR)
    list(APPEND configure_args -G ${GENERATOR})
endif()
if(TOOLCHAIN_FILE)
    list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
elseif(CXX_COMPILER)
    list(APPEND configure_args -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

if(METHOD STREQUAL "cmake")
    # Only the prefix: the package finds its Qt dependency itself.
    list(APPEND configure_args -DCMAKE_PREFIX_PATH=${PREFIX})
    run("configure with find_package(Accounting)" ${CMAKE_COMMAND} ${configure_args})
else()
    # Only the .pc directory: the Requires line brings Qt in. No rpath comes
    # with pkg-config, so the host is linked with one to the prefix.
    set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
    list(APPEND configure_args "-DHOST_RPATH=${PREFIX}/${LIBDIR}")
    run("configure with pkg-config accounting" ${CMAKE_COMMAND} ${configure_args})
endif()
run("build" ${CMAKE_COMMAND} --build ${build_dir})

set(host ${build_dir}/accountinghost)
run("run" ${EMULATOR} ${host} ${ledger_dir} ${QT_MAJOR})
message(STATUS "${output}")

set(interface_dir ${WORK_DIR}/interface-${METHOD})
file(REMOVE_RECURSE ${interface_dir})
run("run the interface host" ${EMULATOR} ${build_dir}/interfacehost ${interface_dir})
message(STATUS "${output}")
