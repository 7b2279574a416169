# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# Debian packages with CPack, one per install component, named the way Debian
# names a library's packages, with the Qt major version in every name (as
# Debian's qt5/qt6 and KDE's KF5/KF6 pairs have it): a Qt 5 and a Qt 6 build
# install the same libAccounting.so.1, so they must be different packages,
# which dpkg then never mixes.
#
#   Qt 6                   Qt 5
#   libaccountingqt6-1     libaccountingqt5-1     Runtime: libAccounting.so.1 and .so.1.0.2
#   libaccountingqt6-dev   libaccountingqt5-dev   Development: accounter.h, libAccounting.so, CMake package, accounting.pc
#   accounting-tools-qt6   accounting-tools-qt5   Tools: the accounting tool and its manual page
#   libaccounting-doc      (both)                 Documentation: the API reference, ledger-format.md, report-json.md,
#                                                 seals.md
#
# (A hyphen before the soname version: the name ends in a digit.) The Qt 6
# packages take over from libaccounting1, libaccounting-dev and
# accounting-tools, the names of the Qt 6 build before the split. The
# documentation is the same whichever Qt a build uses: one package,
# Architecture all, built with ACCOUNTING_BUILD_DOCS=ON (scripts/package
# does), which needs Doxygen.
#
# Build them from a tree configured with CMAKE_INSTALL_PREFIX=/usr (so that
# libraries go to /usr/lib/<multiarch>), e.g. with scripts/package:
#
#   cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DACCOUNTING_BUILD_TESTS=OFF
#   cmake --build build/package
#   (cd build/package && cpack -G DEB)

set(ACCOUNTING_PACKAGE_MAINTAINER "libAccounting developers <libaccounting@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
# The default of older trees, an address at localhost, which lintian rejects.
if(ACCOUNTING_PACKAGE_MAINTAINER STREQUAL "libAccounting maintainers <accounting@localhost>")
    set_property(CACHE ACCOUNTING_PACKAGE_MAINTAINER PROPERTY VALUE "libAccounting developers <libaccounting@example.org>")
endif()
set(ACCOUNTING_PACKAGE_RELEASE "1" CACHE STRING "Debian revision of the packages (the part after the '-')")
option(ACCOUNTING_BUILD_DOCS "Build the API reference for the documentation package (needs Doxygen)" OFF)

set(_deb_version "${PROJECT_VERSION}-${ACCOUNTING_PACKAGE_RELEASE}")
set(_packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(_packaging_binary ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_packaging_binary})

# ---- Package names and how they relate
set(_qt qt${QT_VERSION_MAJOR})
if(QT_VERSION_MAJOR EQUAL 5)
    set(_other_qt qt6)
    set(_qt_dev_package qtbase5-dev)
else()
    set(_other_qt qt5)
    set(_qt_dev_package qt${QT_VERSION_MAJOR}-base-dev)
endif()
set(_soversion ${PROJECT_VERSION_MAJOR})
set(_runtime_package libaccounting${_qt}-${_soversion})
set(_dev_package libaccounting${_qt}-dev)
set(_tools_package accounting-tools-${_qt})
set(_doc_package libaccounting-doc)

# The doc files every package carries, /usr/share/doc/<package>/copyright and
# changelog.Debian.gz, are the tree's own, the same in every package (and so
# byte for byte the same in the armhf and amd64 builds of a Multi-Arch: same
# package). They, and lintian's overrides, go into the packages only
# (EXCLUDE_FROM_ALL: CPack installs component by component), not into a plain
# cmake --install.
find_program(ACCOUNTING_GZIP gzip)
if(NOT ACCOUNTING_GZIP)
    message(FATAL_ERROR "gzip is needed for the packages' changelog and the manual page")
endif()
# The changelog's latest entry is the packages' version: warn when the two differ.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_packaging_source}/changelog)
file(STRINGS ${_packaging_source}/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^libaccounting \\(${_deb_version}\\) ")
    message(WARNING "packaging/changelog does not start with an entry for ${_deb_version}: ${_changelog_top}")
endif()
execute_process(COMMAND ${ACCOUNTING_GZIP} -9 -n -c ${_packaging_source}/changelog
    OUTPUT_FILE ${_packaging_binary}/changelog.Debian.gz RESULT_VARIABLE _gzip_result)
if(NOT _gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of packaging/changelog failed (${_gzip_result})")
endif()
file(MAKE_DIRECTORY ${_packaging_binary}/lintian)

# component|package|the other Qt's package|the name before the split (the
# documentation has neither)
set(_package_names
    "Runtime|${_runtime_package}|libaccounting${_other_qt}-${_soversion}|libaccounting${_soversion}"
    "Development|${_dev_package}|libaccounting${_other_qt}-dev|libaccounting-dev"
    "Tools|${_tools_package}|accounting-tools-${_other_qt}|accounting-tools")
if(ACCOUNTING_BUILD_DOCS)
    list(APPEND _package_names "Documentation|${_doc_package}||")
endif()
foreach(_entry IN LISTS _package_names)
    string(REPLACE "|" ";" _entry "${_entry}")
    list(GET _entry 0 _component)
    list(GET _entry 1 _package)
    list(GET _entry 2 _other_package)
    list(GET _entry 3 _old_package)
    string(TOUPPER ${_component} _component_upper)
    string(TOLOWER ${_component} _component_lower)
    set(CPACK_DEBIAN_${_component_upper}_PACKAGE_NAME ${_package})
    # The other Qt's package ships the same files: the two cannot be
    # installed together. Conflicts alone, without Replaces, so that dpkg
    # refuses the one while the other is installed rather than removing the
    # installed one, on which a host built for that Qt may depend.
    if(_other_package)
        set(CPACK_DEBIAN_${_component_upper}_PACKAGE_CONFLICTS "${_old_package}, ${_other_package}")
    endif()
    if(QT_VERSION_MAJOR EQUAL 6 AND _old_package)
        # A renamed package, as Debian does it when nothing else changed: the
        # new one conflicts with, replaces and provides the old name, so
        # that dpkg and apt remove the old package in favour of this one and
        # what depends on the old name (a host's "libaccounting1 (>= 1.0.2-1)",
        # from the old shlibs file) stays satisfied. A Breaks would need an
        # upper version, and the old packages had this very version.
        set(CPACK_DEBIAN_${_component_upper}_PACKAGE_REPLACES "${_old_package}")
        set(CPACK_DEBIAN_${_component_upper}_PACKAGE_PROVIDES "${_old_package} (= ${_deb_version})")
    endif()

    install(FILES ${_packaging_source}/copyright ${_packaging_binary}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component} EXCLUDE_FROM_ALL)
    # lintian's overrides, each with its reason, in
    # /usr/share/lintian/overrides/<package>: those of packaging/lintian/all,
    # then of packaging/lintian/<component> and <component>-qt<N>.
    set(_overrides "")
    foreach(_source all ${_component_lower} ${_component_lower}-${_qt})
        if(EXISTS ${_packaging_source}/lintian/${_source})
            file(READ ${_packaging_source}/lintian/${_source} _more)
            if(_overrides)
                string(APPEND _overrides "\n")
            endif()
            string(APPEND _overrides "${_more}")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_packaging_source}/lintian/${_source})
        endif()
    endforeach()
    file(WRITE ${_packaging_binary}/lintian/${_package} "${_overrides}")
    install(FILES ${_packaging_binary}/lintian/${_package}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

# ---- accounting(1), made from the built tool's help by
# cmake/AccountingManPage.cmake (run under the emulator in a cross build).
if(TARGET accounting)
    if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
        message(WARNING "No CMAKE_CROSSCOMPILING_EMULATOR to run the tool: no manual page accounting(1)")
    else()
        set(_manpage ${_packaging_binary}/accounting.1)
        string(REPLACE ";" "|" _emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
        add_custom_command(OUTPUT ${_manpage} ${_manpage}.gz
            COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:accounting> -DEMULATOR=${_emulator}
                -DOUTPUT=${_manpage} -DGZIP=${ACCOUNTING_GZIP} -DVERSION=${PROJECT_VERSION}
                -DCHANGELOG=${_packaging_source}/changelog -DSECTIONS=${_packaging_source}/manpage-sections.roff
                -P ${PROJECT_SOURCE_DIR}/cmake/AccountingManPage.cmake
            DEPENDS accounting ${PROJECT_SOURCE_DIR}/cmake/AccountingManPage.cmake ${_packaging_source}/changelog
                ${_packaging_source}/manpage-sections.roff
            COMMENT "Generating accounting(1) from accounting --help"
            VERBATIM)
        add_custom_target(accounting_manpage ALL DEPENDS ${_manpage}.gz)
        install(FILES ${_manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
    endif()
endif()

# ---- The documentation, by cmake/AccountingApiDoc.cmake (as scripts/apidoc
# makes it): /usr/share/doc/libaccounting-doc/html/ and the two documents
# beside it, where the manual page's SEE ALSO and the tool's help point.
if(ACCOUNTING_BUILD_DOCS)
    find_program(ACCOUNTING_DOXYGEN doxygen)
    if(NOT ACCOUNTING_DOXYGEN)
        message(FATAL_ERROR "ACCOUNTING_BUILD_DOCS needs doxygen (scripts/install-deps installs it)")
    endif()
    set(_apidoc ${_packaging_binary}/apidoc)
    add_custom_command(OUTPUT ${_apidoc}/html/index.html ${_apidoc}/ledger-format.md ${_apidoc}/report-json.md
            ${_apidoc}/seals.md
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${_apidoc}
            -DDOXYGEN=${ACCOUNTING_DOXYGEN} -P ${PROJECT_SOURCE_DIR}/cmake/AccountingApiDoc.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/AccountingApiDoc.cmake ${PROJECT_SOURCE_DIR}/docs/api/Doxyfile
            ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/src/accounter.h
            ${PROJECT_SOURCE_DIR}/docs/ledger-format.md ${PROJECT_SOURCE_DIR}/docs/report-json.md
            ${PROJECT_SOURCE_DIR}/docs/seals.md
        COMMENT "Generating the API reference with Doxygen"
        VERBATIM)
    add_custom_target(accounting_apidoc ALL DEPENDS ${_apidoc}/html/index.html)
    set(_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_doc_package})
    install(DIRECTORY ${_apidoc}/html DESTINATION ${_doc_dir} COMPONENT Documentation EXCLUDE_FROM_ALL)
    install(FILES ${_apidoc}/ledger-format.md ${_apidoc}/report-json.md ${_apidoc}/seals.md DESTINATION ${_doc_dir}
        COMPONENT Documentation EXCLUDE_FROM_ALL)
endif()

# ---- CPack
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME accounting)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ACCOUNTING_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(TARGET accounting)
    list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()
if(ACCOUNTING_BUILD_DOCS)
    list(APPEND CPACK_COMPONENTS_ALL Documentation)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# As dpkg-deb compresses by default, and cmake/AccountingDebFinish.cmake does.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ACCOUNTING_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ACCOUNTING_PACKAGE_MAINTAINER})
# All six packages come from one source, whose changelog they carry.
set(CPACK_DEBIAN_PACKAGE_SOURCE libaccounting)
# Depends from the ELF files' needs (libc6, libstdc++6, libqt6core6, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# DEBIAN/shlibs for the runtime package (the only one with a shared library),
# so that packages built against it depend on this version or newer of it:
# "libAccounting 1 libaccountingqt6-1 (>= 1.0.2-1)".
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The tool needs libAccounting.so.1 from this build (not installed yet); its
# dependency on the runtime package is stated below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
# Control files at Debian's modes (0644, scripts 0755), whatever the tree's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# In a cross build the packages are for the target's architecture.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
        OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_deb_arch)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
    endif()
endif()

# The runtime package runs ldconfig through dpkg's trigger, once for all
# the libraries a run of dpkg installs or removes.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_packaging_source}/triggers)
# What CPack 3.25 (Debian 12's) cannot do itself, done on its packages by
# cmake/AccountingDebFinish.cmake: leave out the postinst and postrm scripts
# that it writes for a shared library under /usr/lib, which only call
# ldconfig (the trigger's work), and write Multi-Arch: same for the library
# and its development files (everything of theirs that differs between
# architectures is under the multiarch libdir), which it has no setting for.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/AccountingDebFinish.cmake)
set(CPACK_ACCOUNTING_LDCONFIG_TRIGGERED ${_runtime_package})
set(CPACK_ACCOUNTING_MULTIARCH_SAME ${_runtime_package} ${_dev_package})
# The tool links this build's library: its one dependency on a package of the
# library is this build's runtime package, at this version, whichever of them
# the building machine has installed (see AccountingDebFinish.cmake).
set(CPACK_ACCOUNTING_OWN_LIBRARY_USERS ${_tools_package})
set(CPACK_ACCOUNTING_OWN_LIBRARY_DEPENDS "${_runtime_package} (= ${_deb_version})")
set(CPACK_ACCOUNTING_OWN_LIBRARY_PACKAGES libaccountingqt5-${_soversion} libaccountingqt6-${_soversion}
    libaccounting${_soversion})

set(_description "libAccounting keeps a tamper-evident ledger of taxable transactions on a
device's local storage for a Qt host application: it signs each line, keeps
the running transaction number and total across restarts, and syncs every
write to the storage device.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "tamper-evident ledger of taxable transactions (Qt ${QT_VERSION_MAJOR})
${_description}

This package contains the shared library, built against Qt ${QT_VERSION_MAJOR}.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_runtime_package} (= ${_deb_version}), ${_qt_dev_package} (>= ${ACCOUNTING_QT_MIN_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "tamper-evident ledger of taxable transactions - development files (Qt ${QT_VERSION_MAJOR})
${_description}

This package contains the header accounter.h, the CMake package
(find_package(Accounting), target Accounting::Accounting) and the pkg-config
file accounting.pc, for Qt ${QT_VERSION_MAJOR}.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# shlibdeps adds Qt and the C++ runtime; the library is ours, at this version.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_runtime_package} (= ${_deb_version})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tamper-evident ledger of taxable transactions - command-line tool (Qt ${QT_VERSION_MAJOR})
${_description}

This package contains the accounting tool, which records into, verifies and
inspects ledgers, built against Qt ${QT_VERSION_MAJOR}.")
if(ACCOUNTING_BUILD_DOCS)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS ${_doc_package})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS ${_doc_package})
endif()

set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DOCUMENTATION_DESCRIPTION "tamper-evident ledger of taxable transactions - documentation
${_description}

This package contains the API reference of the library in HTML, whose main
page shows a host's use of it, the description of the ledger files, the
counter backup file and their recovery rules (ledger-format.md), of the
accounting tool's JSON reports (report-json.md), and of the forward-secure
seals and their commissioning (seals.md).")

include(CPack)
