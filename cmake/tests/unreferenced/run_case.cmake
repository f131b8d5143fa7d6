# One case of the unreferenced-names check: the tree all cases share, then the case's own files,
# assembled in a folder of the build, and the check run on it with the case's table. The check's
# output is the test's (the caller matches it); its exit code is the case's to judge.
#
# Variables: CHECK (the check), FIXTURES (this folder), CASE (a case's folder name), TREE (the
# build folder to assemble in, emptied first).
file(REMOVE_RECURSE "${TREE}")
file(COPY "${FIXTURES}/common/src/" DESTINATION "${TREE}/src")
if(EXISTS "${FIXTURES}/${CASE}/src")
  file(COPY "${FIXTURES}/${CASE}/src/" DESTINATION "${TREE}/src")
endif()
execute_process(COMMAND "${CHECK}" "${TREE}/src" "${FIXTURES}/${CASE}/table.txt")
