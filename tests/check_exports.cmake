# Fails unless the module's dynamic symbol table defines exactly the nine exported functions.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
set(expected
  XeloCompressor_CompressInt32 XeloCompressor_CompressUInt32 XeloCompressor_Create
  XeloCompressor_DecompressInt32 XeloCompressor_DecompressUInt32 XeloCompressor_Delete
  XeloCompressor_Description XeloCompressor_GetGUID XeloCompressor_GetLastError)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exactly the nine functions are exported")
