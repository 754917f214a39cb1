# Fails unless the module exports exactly the nine functions: an ELF module's dynamic symbol table
# (-DNM=...), or a DLL's export table (-DOBJDUMP=...), which must also import nothing but the
# DLLs every Windows system has.
set(expected
  XeloCompressor_CompressInt32 XeloCompressor_CompressUInt32 XeloCompressor_Create
  XeloCompressor_DecompressInt32 XeloCompressor_DecompressUInt32 XeloCompressor_Delete
  XeloCompressor_Description XeloCompressor_GetGUID XeloCompressor_GetLastError)
list(SORT expected)
set(found "")
if(NM)
  execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  string(REGEX MATCHALL "[^\n]+" rows "${listing}")
else()
  execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  # The names follow "[Ordinal/Name Pointer] Table", a row each: "[   0] XeloCompressor_Create".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${listing}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9]+" rows "${table}")
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${listing}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-.*|user32|advapi32|ntdll)\\.dll$")
      message(FATAL_ERROR "the module imports ${dll}, which a Windows host may not have")
    endif()
  endforeach()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the exports of ${MODULE} failed")
endif()
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^.* " "" name "${row}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exactly the nine functions are exported ${imports}")
