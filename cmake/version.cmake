# Writes the program version source: the project's version and the commit it was built from.
# Run at every build (cmake -P) with SOURCE, OUT and VERSION set; the file is rewritten only when
# its text changes, so that an unchanged tree relinks nothing.
set(commit "${COMMIT}")
if(NOT commit)
  execute_process(COMMAND git -C "${SOURCE}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT commit)
    set(commit "unknown")
  else()
    execute_process(COMMAND git -C "${SOURCE}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(changes)
      set(commit "${commit}-modified")
    endif()
  endif()
endif()
set(text "// Made by cmake/version.cmake at build time.\n#include \"base/version.h\"\n\nstd::string_view ProgramVersion() { return \"${VERSION} (commit ${commit})\"; }\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
