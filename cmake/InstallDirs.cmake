# Where an install puts each file. GNUInstallDirs gives the Debian layout:
# with the prefix /usr, libraries go into lib/<multiarch>. It leaves that out
# of cross builds, whose packages need it all the same.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$"
   AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries")
endif()
include(GNUInstallDirs)

set(TAVIK_PLUGIN_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/hub/plugins" CACHE STRING
    "Folder of the installed device plug-in, relative to the prefix or absolute")
# The stand-in host library serves hubhost alone: a private folder, found
# through hubhost's RUNPATH, not a library for other programs.
set(TAVIK_PRIVATE_LIB_DIR "${CMAKE_INSTALL_LIBDIR}/tavik")
set(TAVIK_EXAMPLES_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/tavik/examples")
# Prometheus alert rules for hubhost's metrics, for prometheus.yml to name.
set(TAVIK_PROMETHEUS_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/tavik/prometheus")

# tavik_installed_relative(VAR DIR): DIR as seen from the installed
# programs' folder, so that an install moved to another prefix still holds
# together; DIR itself when it is absolute and outside the prefix.
function(tavik_installed_relative var dir)
  if(IS_ABSOLUTE "${dir}")
    file(RELATIVE_PATH relative "${CMAKE_INSTALL_PREFIX}" "${dir}")
    if(relative MATCHES "^\\.\\./")
      set(${var} "${dir}" PARENT_SCOPE)
      return()
    endif()
  else()
    set(relative "${dir}")
  endif()
  file(RELATIVE_PATH from_bin "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${relative}")
  set(${var} "${from_bin}" PARENT_SCOPE)
endfunction()

tavik_installed_relative(TAVIK_PLUGIN_DIR_FROM_BIN "${TAVIK_PLUGIN_INSTALL_DIR}")
tavik_installed_relative(TAVIK_PRIVATE_LIB_DIR_FROM_BIN "${TAVIK_PRIVATE_LIB_DIR}")
