# Man pages of hubhost and tavik-sim, made by help2man from the programs'
# own --help and --version, so that they cannot drift from the options. The
# programs of this build make them; when it is for another machine, they run
# under its emulator (qemu-arm), the same way the tests do.
option(TAVIK_MAN_PAGES "Generate the man pages with help2man and install them" OFF)
if(NOT TAVIK_MAN_PAGES)
  return()
endif()
find_program(HELP2MAN help2man REQUIRED)

set(man_hubhost "host process that loads a device plug-in and polls a unit with it")
set(man_tavik-sim "Modbus slave that serves the air-conditioning unit's register map")
# Sections the options do not give (files, examples), with the install paths.
set(TAVIK_PLUGIN_FULL_DIR "${TAVIK_PLUGIN_INSTALL_DIR}")
if(NOT IS_ABSOLUTE "${TAVIK_PLUGIN_FULL_DIR}")
  set(TAVIK_PLUGIN_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${TAVIK_PLUGIN_FULL_DIR}")
endif()
set(TAVIK_EXAMPLES_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${TAVIK_EXAMPLES_INSTALL_DIR}")
set(pages)
foreach(program hubhost tavik-sim)
  set(page "${CMAKE_BINARY_DIR}/man/${program}.1.gz")
  set(sections "${CMAKE_BINARY_DIR}/man/${program}.h2m")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/${program}.h2m.in" "${sections}" @ONLY)
  add_custom_command(OUTPUT "${page}"
    COMMAND bash "${CMAKE_SOURCE_DIR}/cmake/man-page.sh" "${HELP2MAN}" "${page}"
            "${man_${program}}" "${sections}" "$<TARGET_FILE:${program}>"
            ${CMAKE_CROSSCOMPILING_EMULATOR}
    DEPENDS ${program} "${CMAKE_SOURCE_DIR}/cmake/man-page.sh" "${sections}"
    COMMENT "Man page of ${program}"
    VERBATIM)
  list(APPEND pages "${page}")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT bench)
