# Installs the build BUILD_DIR into a fresh PREFIX and checks what lands there: the four
# programs in BINDIR, each answering --version with VERSION, and the README in DOCDIR.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with ${status}")
endif()
if(NOT EXISTS ${PREFIX}/${DOCDIR}/README.md)
  message(FATAL_ERROR "no README.md in ${PREFIX}/${DOCDIR}")
endif()
foreach(program korva_use korva_use_extrap korva_import korva_remap)
  execute_process(COMMAND ${PREFIX}/${BINDIR}/${program} --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "${program} --version: status ${status}, output '${output}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
