# SPDX-License-Identifier: MIT
# Debian packages of what this tree installs, made by `cpack -G DEB` in a
# build folder (scripts/package does that). They are split as Debian splits a
# library with its programs, one package per install component:
#   zorvel         the desktop program, its desktop entry, icon and manual page
#   zorvel-tools   zorvel-cli and zorvel-testserver with their manual pages
#   libzorvel0     the shared library (a shared build: BUILD_SHARED_LIBS=ON)
#   libzorvel-dev  the static library, its headers, CMake package and zorvel.pc
#   libzorvel-doc  the HTML reference (-DZORVEL_DOCS=ON), for every architecture
# so that a server or a script host takes the console tools without Qt, and a
# developer takes the library without either. A component that this build
# does not have (no Qt: no desktop program) makes no package.
set(ZORVEL_PACKAGE_MAINTAINER "The Zorvel project <maintainers@zorvel.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

set(ZORVEL_PACKAGE_RELEASE 1)
set(zorvel_package_names zorvel zorvel-tools libzorvel0 libzorvel-dev libzorvel-doc)
set(zorvel_package_components zorvel tools lib dev doc)

configure_file(packaging/changelog.Debian.in packaging/changelog.Debian @ONLY)
zorvel_gzip(${PROJECT_BINARY_DIR}/packaging/changelog.Debian zorvel_package_docs)

get_cmake_property(zorvel_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(name component IN ZIP_LISTS zorvel_package_names zorvel_package_components)
  if(component IN_LIST zorvel_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
    # Debian keeps each package's copyright and change log beside its documentation.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
    install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
    # What lintian says of packages that are not uploaded to Debian, with why.
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/lintian/${name}
      "# These packages are built from the project's tree, not uploaded to Debian:\n"
      "# no bug of Debian's is closed by the first release.\n"
      "${name}: initial-upload-closes-no-bugs\n")
    install(FILES ${PROJECT_BINARY_DIR}/packaging/lintian/${name}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
  endif()
endforeach()

# What is installed outside these components would be in no package.
set(zorvel_unpackaged ${zorvel_components})
list(REMOVE_ITEM zorvel_unpackaged ${zorvel_package_components})
if(zorvel_unpackaged)
  message(WARNING "install() rules of component(s) ${zorvel_unpackaged} go into no Debian package: "
    "give them COMPONENT zorvel, tools, lib, dev or doc (cmake/Packaging.cmake)")
endif()

set(CPACK_PACKAGE_NAME zorvel)
# CPackDeb puts the package summary in front of every package's own
# description unless the summary is CPack's default; each description below
# begins with its own summary line, so the summary stays CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VENDOR "The Zorvel project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZORVEL_PACKAGE_MAINTAINER})
set(CPACK_GENERATOR DEB)
# The debugging symbols go into -dbgsym packages (CPACK_DEBIAN_DEBUGINFO_PACKAGE
# below), which strip the programs and the shared library themselves; CPack's
# own stripping would leave nothing to keep.
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # name_version-release_arch.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZORVEL_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZORVEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE zorvel) # the one tree all three come from
# Depends of the packages with programs, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libzorvel.so.0 in the build; the programs' packages
# name libzorvel0 themselves, with the exact release they were built with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
# Detached debugging symbols, one -dbgsym package beside each with programs.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(zorvel_lib_depends "")
if(BUILD_SHARED_LIBS)
  set(zorvel_lib_depends "libzorvel0 (= ${PROJECT_VERSION}-${ZORVEL_PACKAGE_RELEASE})")
endif()

set(CPACK_DEBIAN_ZORVEL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ZORVEL_DESCRIPTION "instant messenger for the ICQ network
Zorvel is a desktop instant-messaging client for the ICQ (OSCAR) network,
on Qt 6 Widgets. It logs in, shows the contact list that the server stores
for the account with each contact's status, and sends and receives
messages, offline messages and authorization requests.")
set(CPACK_DEBIAN_ZORVEL_PACKAGE_SUGGESTS zorvel-tools)
set(CPACK_DEBIAN_ZORVEL_PACKAGE_DEPENDS "${zorvel_lib_depends}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${zorvel_lib_depends}")

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "ICQ network client library
The self-contained C++20 library beneath Zorvel: the ICQ (OSCAR) protocol
over TCP, directly or through SOCKS4/5 proxies and with TLS, with login,
messages, the server-stored contact list, presence and direct peer
connections, on its own single-threaded event loop.
.
This package holds the shared library, libzorvel.so.0.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "console ICQ client and loopback test server
zorvel-cli logs an account in to the ICQ (OSCAR) network, prints every event
as a JSON line and takes commands on standard input, for scripts, bots and
tests. zorvel-testserver is a small login and main server on 127.0.0.1 with
accounts and stored contact lists of its own, for trying clients out.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The static library links OpenSSL: its users need the headers and libraries.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libssl-dev (>= 3)")
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${zorvel_lib_depends}, libssl-dev (>= 3)")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "ICQ network client library (development files)
The self-contained C++20 library beneath Zorvel: the ICQ (OSCAR) protocol
over TCP, directly or through SOCKS4/5 proxies, with login, messages, the
server-stored contact list, presence and direct peer connections, on its
own single-threaded event loop.
.
This package holds the library's link-time name libzorvel.so, the static
library, its headers under /usr/include/zorvel, a CMake package
(find_package(zorvel), targets zorvel::zorvel and zorvel::zorvel_static) and
a pkg-config file (zorvel).")

set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_DESCRIPTION "ICQ network client library (reference)
The self-contained C++20 library beneath Zorvel: the ICQ (OSCAR) protocol
over TCP, directly or through SOCKS4/5 proxies, with login, messages, the
server-stored contact list, presence and direct peer connections, on its
own single-threaded event loop.
.
This package holds the HTML reference of its interface, with the guide to
it (the event loop, logging in, messages, the stored list, direct
connections, threads and errors), in /usr/share/doc/libzorvel-doc/html.")
if(doc IN_LIST CPACK_COMPONENTS_ALL)
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS libzorvel-doc)
endif()

include(CPack)
