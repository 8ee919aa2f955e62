# SPDX-License-Identifier: MIT
# What a program that uses the installed library finds: the CMake package
# (find_package(zorvel) gives zorvel::zorvel) and zorvel.pc for pkg-config.
# Both carry the same include folder and link needs, and both work wherever
# the tree is installed (--prefix, DESTDIR, or the Debian package).
include(CMakePackageConfigHelpers)

# The shared library goes into libzorvel0 (component lib), its link-time name
# libzorvel.so, the static library and the headers into libzorvel-dev.
get_property(zorvel_library_targets GLOBAL PROPERTY ZORVEL_LIBRARY_TARGETS)
install(TARGETS ${zorvel_library_targets} EXPORT zorvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(BUILD_SHARED_LIBS)
  set(zorvel_archive_target zorvel_static)
else()
  set(zorvel_archive_target zorvel)
endif()

# An install with stripping (cmake --install --strip, and the packages) drops
# the static library's debugging sections too, as Debian's packaging does;
# its symbols stay, since programs link against them.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-debug
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${zorvel_archive_target}>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  " COMPONENT dev)

set(ZORVEL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zorvel)
install(EXPORT zorvelTargets NAMESPACE zorvel:: DESTINATION ${ZORVEL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(cmake/zorvelConfig.cmake.in zorvelConfig.cmake
  INSTALL_DESTINATION ${ZORVEL_CMAKEDIR})
# 0.x releases are one series, as every later major version will be.
write_basic_package_version_file(zorvelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zorvelConfig.cmake ${PROJECT_BINARY_DIR}/zorvelConfigVersion.cmake
  DESTINATION ${ZORVEL_CMAKEDIR} COMPONENT dev)

# zorvel.pc finds the prefix from its own place, so that its paths hold after
# cmake --install --prefix or DESTDIR=... as well; installed into /usr (the
# Debian packages) it names /usr plainly, as the system's own files do.
file(RELATIVE_PATH zorvel_pc_up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" zorvel_pc_up ${zorvel_pc_up})
set(ZORVEL_PC_PREFIX "\${pcfiledir}/${zorvel_pc_up}")
configure_file(cmake/zorvel.pc.in pc/relocatable/zorvel.pc @ONLY)
set(ZORVEL_PC_PREFIX /usr)
configure_file(cmake/zorvel.pc.in pc/usr/zorvel.pc @ONLY)
install(CODE "
  set(zorvel_pc \"${PROJECT_BINARY_DIR}/pc/relocatable/zorvel.pc\")
  if(CMAKE_INSTALL_PREFIX STREQUAL /usr)
    set(zorvel_pc \"${PROJECT_BINARY_DIR}/pc/usr/zorvel.pc\")
  endif()
  file(INSTALL \"\${zorvel_pc}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  " COMPONENT dev)

# Compresses file to file.gz in the build for installing, as Debian ships
# manual pages and change logs (-n: no name or time stamp inside, so the
# packages come out the same from the same tree). The .gz joins target.
function(zorvel_gzip file target)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9nc ${file} > ${file}.gz
    DEPENDS ${file}
    VERBATIM)
  if(NOT TARGET ${target})
    add_custom_target(${target} ALL)
  endif()
  target_sources(${target} PRIVATE ${file}.gz)
endfunction()
