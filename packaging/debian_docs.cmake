# Run by cpack between the staging install and the making of the Debian
# package: compresses the manual pages and adds the package's changelog,
# both with `gzip -9n` (no name or time stamp inside), as Debian keeps them.
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(lumaroll_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${rc}")
  endif()
endfunction()

file(GLOB_RECURSE pages "${usr}/share/man/*.[1-9]")
foreach(page ${pages})
  lumaroll_gzip("${page}")
endforeach()

set(changelog "${usr}/share/doc/${CPACK_PACKAGE_NAME}/changelog")
file(COPY_FILE "${CPACK_LUMAROLL_CHANGELOG}" "${changelog}")
lumaroll_gzip("${changelog}")
