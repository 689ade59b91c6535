# SPDX-License-Identifier: Apache-2.0
# Writes a Makefile that compiles every C++ file of a configured build tree
# for macOS, with the same flags: each command of BUILD/compile_commands.json
# run by COMPILER (a clang that carries macOS's headers, e.g. "zig c++ -target
# x86_64-macos") instead of the host's compiler, the Linux platform files
# replaced by macOS's, the objects put in OUT. `./build.sh macos-check` runs it.
#   cmake -DBUILD=dir -DCOMPILER="..." -DOUT=dir -P cmake/macos_check.cmake
file(READ "${BUILD}/compile_commands.json" commands)

# The host's configuration kept the code-generation flags its compiler takes
# (check_cxx_compiler_flag); on macOS the same check asks the target's
# compiler, so a flag it refuses (-fstack-clash-protection, -fcf-protection
# on arm64) is left out here as it would be there.
separate_arguments(compiler UNIX_COMMAND "${COMPILER}")
file(WRITE "${OUT}/probe.cc" "int probe;\n")
string(REGEX MATCHALL " -f[^ ]+" probed "${commands}")
list(REMOVE_DUPLICATES probed)
set(refused "")
foreach(flag IN LISTS probed)
  string(STRIP "${flag}" flag)
  execute_process(COMMAND ${compiler} -Werror ${flag} -c "${OUT}/probe.cc" -o "${OUT}/probe.o"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    list(APPEND refused "${flag}")
  endif()
endforeach()
if(refused)
  message(STATUS "macOS compile check: the target's compiler takes none of ${refused}")
endif()

string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(rules "")
set(objects "")
foreach(i RANGE ${last})
  string(JSON dir GET "${commands}" ${i} directory)
  string(JSON source GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  foreach(part IN ITEMS source command)
    string(REPLACE "/platform/system_linux.cc" "/platform/system_darwin.cc" ${part} "${${part}}")
    string(REPLACE "/platform/direct_reads_linux.cc" "/platform/direct_reads_none.cc" ${part}
                   "${${part}}")
  endforeach()
  # The host compiler (the first word) and the object it writes give way.
  string(FIND "${command}" " " space)
  string(SUBSTRING "${command}" ${space} -1 flags)
  string(REGEX REPLACE " -o [^ ]+" "" flags "${flags}")
  string(REGEX REPLACE " -c [^ ]+" "" flags "${flags}")
  foreach(flag IN LISTS refused)
    string(REPLACE " ${flag}" "" flags "${flags}")
  endforeach()
  set(object "${OUT}/${i}.o")
  list(APPEND objects "${object}")
  string(APPEND rules "${object}: ${source}\n\tcd ${dir} && ${COMPILER} ${flags} -c ${source} -o ${object}\n")
endforeach()
list(JOIN objects " " objects)
file(WRITE "${OUT}/Makefile" "all: ${objects}\n${rules}")
message(STATUS "macOS compile check: ${count} files")
