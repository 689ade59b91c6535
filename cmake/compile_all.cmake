# SPDX-License-Identifier: Apache-2.0
# Writes a Makefile that runs every compile command of a configured build
# tree (BUILD/compile_commands.json) as it is, but with the objects put in
# OUT: the whole build compiled and nothing linked, for a tree configured for
# a system whose libraries are not at hand (cmake/system_check.cmake).
#   cmake -DBUILD=dir -DOUT=dir -P cmake/compile_all.cmake
file(READ "${BUILD}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(rules "")
set(objects "")
foreach(i RANGE ${last})
  string(JSON dir GET "${commands}" ${i} directory)
  string(JSON source GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  string(REGEX REPLACE " -o [^ ]+" " -o ${OUT}/${i}.o" command "${command}")
  list(APPEND objects "${OUT}/${i}.o")
  string(APPEND rules "${OUT}/${i}.o: ${source}\n\tcd ${dir} && ${command}\n")
endforeach()
list(JOIN objects " " objects)
file(MAKE_DIRECTORY "${OUT}")
file(WRITE "${OUT}/Makefile" "all: ${objects}\n${rules}")
message(STATUS "${count} files to compile")
