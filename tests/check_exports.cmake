# Reads the dynamic symbol table of the shared library and compares the
# defined, exported names with the public interface.
execute_process(COMMAND nm -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    # Sanitizer runtimes and the linker add their own entries; only names of
    # code and data sections count.
    if(kind MATCHES "[TDBRVWtdb]" AND NOT name MATCHES "^(_init|_fini|__bss_start|_edata|_end|__asan|__ubsan|__odr_asan|___asan|__sanitizer|__lsan)")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
list(SORT found)
set(expected gLgeps grcnfd grobfd korva objeps objrep x_is_new)
if(NOT "${found}" STREQUAL "${expected}")
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exports: ${found}")
