# Debian packages with CPack, one per install component, named and split the
# way Debian packages a shared library:
#
#   libaccounting1      Runtime: libAccounting.so.1 and .so.1.0.2 (the soname in the name)
#   libaccounting-dev   Development: accounter.h, libAccounting.so, CMake package, accounting.pc
#   accounting-tools    Tools: the accounting command-line tool
#
# Build them from a tree configured with CMAKE_INSTALL_PREFIX=/usr (so that
# libraries go to /usr/lib/<multiarch>), e.g. with scripts/package:
#
#   cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DACCOUNTING_BUILD_TESTS=OFF
#   cmake --build build/package
#   (cd build/package && cpack -G DEB)

set(ACCOUNTING_PACKAGE_MAINTAINER "libAccounting maintainers <accounting@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")
set(ACCOUNTING_PACKAGE_RELEASE "1" CACHE STRING "Debian revision of the packages (the part after the '-')")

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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ACCOUNTING_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ACCOUNTING_PACKAGE_MAINTAINER})
# Depends from the ELF files' needs (libc6, libstdc++6, libqt6core6, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# DEBIAN/shlibs for the runtime package (the only one with a shared library),
# so that packages built against it depend on this version or newer.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The tool needs libAccounting.so.1 from this build (not installed yet); its
# dependency on the runtime package is stated below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
# In a cross build the packages are for the target's architecture.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
        OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_deb_arch)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
    endif()
endif()

set(_deb_version "${PROJECT_VERSION}-${ACCOUNTING_PACKAGE_RELEASE}")
set(_runtime_package libaccounting${PROJECT_VERSION_MAJOR})
if(QT_VERSION_MAJOR EQUAL 5)
    set(_qt_dev_package qtbase5-dev)
else()
    set(_qt_dev_package qt${QT_VERSION_MAJOR}-base-dev)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "tamper-evident ledger of taxable transactions
libAccounting keeps a tamper-evident ledger of taxable transactions on a
device's local storage for a Qt host application: it signs each line, keeps
the running transaction number and total across restarts, and syncs every
write to the storage device.

This package contains the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libaccounting-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_runtime_package} (= ${_deb_version}), ${_qt_dev_package} (>= ${ACCOUNTING_QT_MIN_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "tamper-evident ledger of taxable transactions - development files
libAccounting keeps a tamper-evident ledger of taxable transactions on a
device's local storage for a Qt host application: it signs each line, keeps
the running transaction number and total across restarts, and syncs every
write to the storage device.

This package contains the header accounter.h, the CMake package
(find_package(Accounting), target Accounting::Accounting) and the pkg-config
file accounting.pc, for Qt ${QT_VERSION_MAJOR}.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME accounting-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# shlibdeps adds Qt and the C++ runtime; the library is ours, at this version.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_runtime_package} (= ${_deb_version})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tamper-evident ledger of taxable transactions - command-line tool
libAccounting keeps a tamper-evident ledger of taxable transactions on a
device's local storage for a Qt host application: it signs each line, keeps
the running transaction number and total across restarts, and syncs every
write to the storage device.

This package contains the accounting tool, which records into, verifies and
inspects ledgers.")

include(CPack)
