# Read by cpack before it packages: dpkg-shlibdeps, which it runs, looks up
# the libraries of the architecture it is told (the target's, for a cross
# build) and reads objects with that architecture's objdump.
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
endif()
