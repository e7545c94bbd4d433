# Makes the release tarball, BINARY_DIR/strpack-VERSION.tar.gz, from the
# committed tree (HEAD): run by the dist target, with -DSOURCE_DIR,
# -DBINARY_DIR and -DVERSION. The same commit gives the same bytes: git
# dates every member with the commit's time, files are 0644 and programs
# 0755 whatever the umask, and gzip leaves out name and time. The tarball
# also holds source-date-epoch, the commit's time, which a build without
# git dates its packages with.
find_program(GIT git)
if(NOT GIT OR NOT EXISTS "${SOURCE_DIR}/.git")
  message(FATAL_ERROR "dist: the tarball is made from a git checkout's last commit; ${SOURCE_DIR} is none")
endif()
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct HEAD
  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changed COMMAND_ERROR_IS_FATAL ANY)
if(changed)
  message(WARNING "dist: uncommitted changes are not in the tarball:\n${changed}")
endif()
set(name strpack-${VERSION})
file(MAKE_DIRECTORY "${BINARY_DIR}/dist")
file(WRITE "${BINARY_DIR}/dist/source-date-epoch" "${epoch}\n")
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" -c tar.umask=0022
    -c "tar.tar.gz.command=gzip -9 -n -c"
    archive --format=tar.gz --prefix=${name}/
    --add-file=${BINARY_DIR}/dist/source-date-epoch
    -o "${BINARY_DIR}/${name}.tar.gz" HEAD
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "dist: ${BINARY_DIR}/${name}.tar.gz")
