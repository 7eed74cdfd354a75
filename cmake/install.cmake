# Install rules, pkg-config file, CMake package and Debian packages.
#
# Components:
#   runtime  libvorbel.so.1 and libvorbel.so.1.2.0          -> libvorbel1
#   dev      libvorbel.so, include/vorbel/, vorbel.pc, CMake -> libvorbel-dev
#   host     libvorbel-host.so*, standin_host.h, vorbel-host.pc, the CMake
#            component host (vorbel::host)                   -> libvorbel-host
#   tools    vorbel-trace decoder (tools/trace/)             -> vorbel-trace
include(CMakePackageConfigHelpers)

set(VORBEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorbel)
set(VORBEL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS vorbel EXPORT vorbel-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
# The public headers, gbt.hpp's parts in their folders with them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vorbel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

# pkg-config: paths relative to the .pc file, so that the installed tree can
# be moved (cmake --install --prefix, packages) without regenerating it.
file(RELATIVE_PATH VORBEL_PC_TO_PREFIX /${VORBEL_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" VORBEL_PC_TO_PREFIX "${VORBEL_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VORBEL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VORBEL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorbel.pc.in ${PROJECT_BINARY_DIR}/vorbel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorbel.pc DESTINATION ${VORBEL_PKGCONFIG_DIR} COMPONENT dev)

# CMake package: find_package(vorbel 1) gives vorbel::vorbel;
# find_package(vorbel 1 COMPONENTS host) adds vorbel::host.
install(EXPORT vorbel-targets NAMESPACE vorbel:: FILE vorbel-targets.cmake
  DESTINATION ${VORBEL_CMAKE_DIR} COMPONENT dev)
# A missing component host is installed from this build when it built the
# host; otherwise the package's message says to configure it with the host.
if(TARGET vorbel_host)
  set(VORBEL_CONFIG_HOST_BUILT TRUE)
else()
  set(VORBEL_CONFIG_HOST_BUILT FALSE)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vorbel-config.cmake.in
  ${PROJECT_BINARY_DIR}/vorbel-config.cmake INSTALL_DESTINATION ${VORBEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorbel-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vorbel-config.cmake ${PROJECT_BINARY_DIR}/vorbel-config-version.cmake
  DESTINATION ${VORBEL_CMAKE_DIR} COMPONENT dev)

# The stand-in host: a package of its own (vorbel-host.pc, vorbel::host) that
# the CMake package loads as its component host. Independent of libvorbel at
# link time; programs that use it name both.
if(TARGET vorbel_host)
  install(TARGETS vorbel_host EXPORT vorbel-host-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host NAMELINK_COMPONENT host
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorbel COMPONENT host)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vorbel-host.pc.in ${PROJECT_BINARY_DIR}/vorbel-host.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vorbel-host.pc DESTINATION ${VORBEL_PKGCONFIG_DIR} COMPONENT host)
  install(EXPORT vorbel-host-targets NAMESPACE vorbel:: FILE vorbel-host-targets.cmake
    DESTINATION ${VORBEL_CMAKE_DIR} COMPONENT host)
endif()

# ---- Debian packages (cpack -G DEB) ------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorbel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "libvorbel maintainers")
set(CPACK_PACKAGE_CONTACT "libvorbel maintainers <maintainers@users.noreply.c-seed-30e9f28f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Library dependencies come from dpkg-shlibdeps when it is installed.
find_program(VORBEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORBEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# shlibs file and ldconfig trigger for the shared libraries.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(vorbel_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvorbel1)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvorbel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvorbel1 (= ${vorbel_deb_version})")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_HOST_PACKAGE_NAME libvorbel-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION libdevel)
# Its CMake files extend the package of libvorbel-dev.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "libvorbel-dev (= ${vorbel_deb_version})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vorbel-trace)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)

# Package only the components that have install rules in this build.
get_cmake_property(vorbel_install_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(component runtime dev host tools)
  if(component IN_LIST vorbel_install_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "libvorbel runtime"
  DESCRIPTION "General balanced tree over caller-owned nodes: the shared library libvorbel.so.1.")
cpack_add_component(dev DISPLAY_NAME "libvorbel development files" DEPENDS runtime
  DESCRIPTION "Headers gbt.h and gbt.hpp, pkg-config file and CMake package for libvorbel.")
cpack_add_component(host DISPLAY_NAME "libvorbel stand-in host" DEPENDS dev
  DESCRIPTION "Stand-in host platform for libvorbel: transactional region, transactions and trace service.")
cpack_add_component(tools DISPLAY_NAME "libvorbel trace decoder"
  DESCRIPTION "vorbel-trace: decodes trace dumps of libvorbel's trace module.")
