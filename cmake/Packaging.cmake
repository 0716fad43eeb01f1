# Debian packages of the two install components, with CPack:
#   tavik-plugin  tavik.so alone, for the board;
#   tavik-bench   hubhost, tavik-sim, the stand-in host library, the
#                 examples and the man pages, for a laptop; it needs
#                 tavik-plugin of the same version.
# One version for both, the project's; the programs print it too.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavik)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "tavik developers <tavik@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin bench)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies from dpkg-shlibdeps; the private host library is
# found in the package being built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME ${TAVIK_PLUGIN_PACKAGE})
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION
"Modbus device plug-in for a precision air-conditioning unit
The supervision unit of a telecom site loads tavik.so to watch and control a
precision air-conditioning unit over Modbus: it polls the unit, publishes a
JSON snapshot of every point, reports the unit's alarms and configured
thresholds, and turns control commands into register writes.
.
This package holds the plug-in alone; the host framework that loads it
comes with the supervision unit.")

set(CPACK_DEBIAN_BENCH_PACKAGE_NAME ${TAVIK_BENCH_PACKAGE})
set(CPACK_COMPONENT_BENCH_DEPENDS plugin)
# hubhost draws its trend charts with gnuplot, a program it runs, not a
# library it links, and a PNG chart's Chinese labels need a font that has
# them: recommended, so that the rest works without them.
set(CPACK_DEBIAN_BENCH_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot, fonts-wqy-microhei | fonts-noto-cjk")
# Its maintainer scripts make the service's system user (adduser).
set(CPACK_DEBIAN_BENCH_PACKAGE_DEPENDS "adduser")
configure_file(packaging/bench-postinst packaging/bench/postinst COPYONLY)
configure_file(packaging/bench-postrm packaging/bench/postrm COPYONLY)
set(CPACK_DEBIAN_BENCH_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/packaging/bench/postinst;${CMAKE_BINARY_DIR}/packaging/bench/postrm")
set(CPACK_DEBIAN_BENCH_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_BENCH_DESCRIPTION
"Bench tools for the tavik device plug-in: hubhost and tavik-sim
hubhost loads the tavik plug-in into a stand-in of the supervision unit's
host framework and polls a simulated unit, a unit on an RS-485 line (Modbus
RTU) or one over Modbus TCP with it, several lines of a site at once, also
as a systemd service (hubhost@SITE). tavik-sim is a Modbus slave that serves
the air-conditioning unit's register map, for benches without a unit.
.
Example dictionary and settings files are in /usr/share/tavik/examples.")

# A cross build packages for its target: the Debian architecture of the
# toolchain's multiarch triplet, and dpkg-shlibdeps told the same so that it
# reads the target's objects and libraries.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE deb_host_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE deb_arch_status ERROR_QUIET)
  if(NOT deb_arch_status EQUAL 0)
    message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_host_arch})
endif()
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackHostArch.cmake")

include(CPack)
