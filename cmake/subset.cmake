# cmake -DHB_SUBSET=... -DSOURCES=dir -DOUT=dir -Dregular=font -Dbold=font -Dmono=font -P subset.cmake
# Cuts each embedded font down to the characters the program needs: common
# Latin, Greek and Cyrillic text, the punctuation, arrows and box drawing a
# setup's output uses, and every character the program's own texts name (they
# are written as \u escapes in src). The system's fonts draw anything else.
# Outlines, hinting and the default layout features stay, so what is drawn
# looks as before; so does the empty box (.notdef) that stands for a character
# no font has, which the cutting would otherwise leave blank. A font that
# comes out the same is not rewritten.
set(ranges "U+0020-007E,U+00A0-024F,U+02B0-036F,U+0370-03FF,U+0400-052F,U+1E00-1EFF"
           "U+2000-206F,U+20A0-20CF,U+2100-214F,U+2190-21FF,U+2500-259F,U+FFFD")
file(GLOB_RECURSE texts "${SOURCES}/*.cpp" "${SOURCES}/*.h")
foreach(f ${texts})
  file(STRINGS "${f}" found REGEX "\\\\u[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]")
  string(REGEX MATCHALL "\\\\u[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]" escapes "${found}")
  foreach(e ${escapes})
    string(SUBSTRING "${e}" 2 4 hex)
    list(APPEND ranges "U+${hex}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES ranges)
string(REPLACE ";" "," unicodes "${ranges}")
file(MAKE_DIRECTORY "${OUT}")
foreach(name regular bold mono)
  set(path "${${name}}")
  execute_process(COMMAND "${HB_SUBSET}" --notdef-outline "--unicodes=${unicodes}" "--output-file=${OUT}/${name}.new" "${path}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "hb-subset could not cut ${path}")
  endif()
  file(COPY_FILE "${OUT}/${name}.new" "${OUT}/${name}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}/${name}.new")
endforeach()
