# Run by the command of kopra_add_theme_set once KOPRA has packed the set:
#
#   cmake -D DEPFILE=<file> -D STAMP=<file> -D OUTPUT=<folder> -D "GONE=<n>,..."
#         -D SUFFIX=<.gz or empty> -P KopraFinishPacking.cmake
#
# 1. KOPRA names the files it made as the targets of its dependency file;
#    the command declares one stamp file as its output instead (see
#    KopraConfig.cmake), and Ninja refuses a dependency file whose targets
#    the command did not declare. So the first line, which holds the
#    targets, is made to name the stamp alone; the prerequisites on the
#    lines after it stay as KOPRA wrote them.
# 2. The theme files of themes whose folders are gone from the set (GONE)
#    are removed from OUTPUT, with their folders when nothing else is left
#    in them, so that OUTPUT holds the set just packed and nothing older.
# 3. The stamp is touched.
foreach(needed IN ITEMS DEPFILE STAMP OUTPUT)
  if(NOT ${needed})
    message(FATAL_ERROR "KopraFinishPacking.cmake needs ${needed}")
  endif()
endforeach()

file(READ "${DEPFILE}" text)
string(FIND "${text}" "\n" line_end)
if(line_end LESS 1)
  message(FATAL_ERROR "${DEPFILE}: not a dependency file of KOPRA's (no first line)")
endif()
string(SUBSTRING "${text}" 0 ${line_end} targets)
string(SUBSTRING "${text}" ${line_end} -1 prerequisites)
# The stamp as one word of a Make rule (the function refuses build folders
# holding '$' or '#').
string(REPLACE " " "\\ " word "${STAMP}")
string(REPLACE ":" "\\:" word "${word}")
# A first line that ends in a backslash continues with the prerequisites.
if(targets MATCHES "\\\\$")
  set(targets "${word}: \\")
else()
  set(targets "${word}:")
endif()
file(WRITE "${DEPFILE}" "${targets}${prerequisites}")

string(REPLACE "," ";" GONE "${GONE}")
foreach(n IN LISTS GONE)
  file(REMOVE "${OUTPUT}/${n}/Theme.bin${SUFFIX}")
  if(IS_DIRECTORY "${OUTPUT}/${n}")
    file(GLOB left "${OUTPUT}/${n}/*" "${OUTPUT}/${n}/.*")
    if(NOT left)
      file(REMOVE_RECURSE "${OUTPUT}/${n}")
    endif()
  endif()
endforeach()

file(TOUCH "${STAMP}")
