# Installs the browser tests' npm packages (playwright-core, axe-core, as
# package-lock.json pins them) into a folder of the build tree, once per
# change of the lock file. Run as a script:
#   cmake -DSOURCE=tests/browser -DDEST=build/.../browser -DNPM=npm -P install.cmake
file(MAKE_DIRECTORY "${DEST}")
foreach(f package.json package-lock.json)
  file(COPY_FILE "${SOURCE}/${f}" "${DEST}/${f}" ONLY_IF_DIFFERENT)
endforeach()
set(stamp "${DEST}/node_modules/.installed-lock.json")
if(EXISTS "${stamp}")
  file(SHA256 "${stamp}" have)
  file(SHA256 "${DEST}/package-lock.json" want)
  if(have STREQUAL want)
    return()
  endif()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --prefer-offline
                WORKING_DIRECTORY "${DEST}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DEST} (${result})")
endif()
file(COPY_FILE "${DEST}/package-lock.json" "${stamp}")
