# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# CPack post-build script (CPACK_POST_BUILD_SCRIPTS, set in
# cmake/AccountingPackaging.cmake): finishes, in place and with dpkg-deb, the
# Debian packages that CPack 3.25 wrote, for what it cannot do itself.
#
# - CPACK_ACCOUNTING_LDCONFIG_TRIGGERED: packages that run ldconfig through
#   the trigger in their DEBIAN/triggers. CPack adds postinst and postrm
#   scripts calling ldconfig to every package with a shared library under
#   /usr/lib; Debian replaced such calls by the trigger, so they are left out.
#   Any other content in these scripts stops the build: it would be lost.
# - CPACK_ACCOUNTING_MULTIARCH_SAME: packages that get "Multi-Arch: same",
#   a field CPack has no setting for.
# - CPACK_ACCOUNTING_OWN_LIBRARY_USERS: packages whose programs link this
#   build's libAccounting.so.1 and state their dependency on its runtime
#   package, CPACK_ACCOUNTING_OWN_LIBRARY_DEPENDS, themselves.
#   dpkg-shlibdeps takes what it adds for that library from the machine it
#   runs on: with another build's runtime package installed there (the other
#   Qt's, an older name), it adds a dependency on that one. Every dependency
#   on a package of the library (CPACK_ACCOUNTING_OWN_LIBRARY_PACKAGES) but
#   this build's own is taken out again.
#
# CPACK_PACKAGE_FILES are the packages just built, before CPack copies them
# to the packages directory.
cmake_minimum_required(VERSION 3.16)

find_program(ACCOUNTING_DPKG_DEB dpkg-deb)
if(NOT ACCOUNTING_DPKG_DEB)
    message(FATAL_ERROR "dpkg-deb is needed to finish the Debian packages (package dpkg)")
endif()

function(dpkg_deb)
    execute_process(COMMAND ${ACCOUNTING_DPKG_DEB} ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb ${ARGN} failed (${result}): ${errors}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

# The scripts as CPack writes them, and nothing else.
set(ldconfig_script "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n*$")

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    dpkg_deb(--field ${deb} Package)
    set(package "${output}")
    set(triggered OFF)
    set(multiarch OFF)
    if(package IN_LIST CPACK_ACCOUNTING_LDCONFIG_TRIGGERED)
        set(triggered ON)
    endif()
    if(package IN_LIST CPACK_ACCOUNTING_MULTIARCH_SAME)
        set(multiarch ON)
    endif()
    set(library_user OFF)
    if(package IN_LIST CPACK_ACCOUNTING_OWN_LIBRARY_USERS)
        set(library_user ON)
    endif()
    if(NOT triggered AND NOT multiarch AND NOT library_user)
        continue()
    endif()

    set(work ${CPACK_TOPLEVEL_DIRECTORY}/finish-${package})
    file(REMOVE_RECURSE ${work})
    dpkg_deb(--raw-extract ${deb} ${work})
    set(done "")

    if(triggered)
        set(trigger "")
        if(EXISTS ${work}/DEBIAN/triggers)
            file(STRINGS ${work}/DEBIAN/triggers trigger REGEX "^activate-noawait ldconfig$")
        endif()
        if(NOT trigger)
            message(FATAL_ERROR "${package}: no 'activate-noawait ldconfig' in DEBIAN/triggers")
        endif()
        foreach(script postinst postrm)
            if(EXISTS ${work}/DEBIAN/${script})
                file(READ ${work}/DEBIAN/${script} content)
                if(NOT content MATCHES "${ldconfig_script}")
                    message(FATAL_ERROR "${package}: DEBIAN/${script} does more than call ldconfig:\n${content}")
                endif()
                file(REMOVE ${work}/DEBIAN/${script})
                list(APPEND done "no ${script}")
            endif()
        endforeach()
    endif()

    if(multiarch)
        file(READ ${work}/DEBIAN/control control)
        if(control MATCHES "(^|\n)Multi-Arch:")
            message(FATAL_ERROR "${package}: DEBIAN/control already has a Multi-Arch field")
        endif()
        string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
        if(NOT control MATCHES "\nMulti-Arch: same\n")
            message(FATAL_ERROR "${package}: no Architecture field in DEBIAN/control")
        endif()
        file(WRITE ${work}/DEBIAN/control "${control}")
        list(APPEND done "Multi-Arch: same")
    endif()

    if(library_user)
        file(READ ${work}/DEBIAN/control control)
        if(NOT control MATCHES "(^|\n)Depends: ([^\n]*)\n")
            message(FATAL_ERROR "${package}: no Depends field in DEBIAN/control")
        endif()
        set(depends "${CMAKE_MATCH_2}")
        string(REPLACE ", " ";" entries "${depends}")
        set(kept "")
        set(dropped "")
        foreach(entry IN LISTS entries)
            string(REGEX REPLACE " .*" "" name "${entry}")
            if(name IN_LIST CPACK_ACCOUNTING_OWN_LIBRARY_PACKAGES
               AND NOT entry STREQUAL CPACK_ACCOUNTING_OWN_LIBRARY_DEPENDS)
                list(APPEND dropped "${entry}")
            else()
                list(APPEND kept "${entry}")
            endif()
        endforeach()
        if(NOT CPACK_ACCOUNTING_OWN_LIBRARY_DEPENDS IN_LIST kept)
            message(FATAL_ERROR "${package}: Depends lacks ${CPACK_ACCOUNTING_OWN_LIBRARY_DEPENDS}: ${depends}")
        endif()
        if(dropped)
            list(JOIN kept ", " kept)
            string(REPLACE "Depends: ${depends}\n" "Depends: ${kept}\n" control "${control}")
            file(WRITE ${work}/DEBIAN/control "${control}")
            list(JOIN dropped ", " dropped)
            list(APPEND done "Depends without ${dropped}")
        endif()
    endif()

    # The files keep their modes and times; owner and group are root's, as
    # in every Debian package, whoever runs this.
    dpkg_deb(--root-owner-group -Zxz --build ${work} ${deb})
    file(REMOVE_RECURSE ${work})
    list(JOIN done ", " done)
    message(STATUS "${package}: ${done}")
endforeach()
