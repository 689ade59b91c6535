# SPDX-License-Identifier: Apache-2.0
# Writes a Makefile that compiles every C++ file of a configured build tree
# for macOS, with the same flags: each command of BUILD/compile_commands.json
# run by COMPILER (a clang that carries macOS's headers, e.g. "zig c++ -target
# x86_64-macos") instead of the host's compiler, the Linux platform file
# replaced by macOS's, the objects put in OUT. `./build.sh macos-check` runs it.
#   cmake -DBUILD=dir -DCOMPILER="..." -DOUT=dir -P cmake/macos_check.cmake
file(READ "${BUILD}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(rules "")
set(objects "")
foreach(i RANGE ${last})
  string(JSON dir GET "${commands}" ${i} directory)
  string(JSON source GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  string(REPLACE "/platform/system_linux.cc" "/platform/system_darwin.cc" source "${source}")
  string(REPLACE "/platform/system_linux.cc" "/platform/system_darwin.cc" command "${command}")
  # The host compiler (the first word) and the object it writes give way.
  string(FIND "${command}" " " space)
  string(SUBSTRING "${command}" ${space} -1 flags)
  string(REGEX REPLACE " -o [^ ]+" "" flags "${flags}")
  string(REGEX REPLACE " -c [^ ]+" "" flags "${flags}")
  set(object "${OUT}/${i}.o")
  list(APPEND objects "${object}")
  string(APPEND rules "${object}: ${source}\n\tcd ${dir} && ${COMPILER} ${flags} -c ${source} -o ${object}\n")
endforeach()
list(JOIN objects " " objects)
file(WRITE "${OUT}/Makefile" "all: ${objects}\n${rules}")
message(STATUS "macOS compile check: ${count} files")
