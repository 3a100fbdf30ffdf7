# Runs the build identification script under fixed SOURCE_DATE_EPOCH values
# and checks the texts it writes.
function(expect_texts epoch date stamp)
  set(out ${WORK}/buildinfo_${epoch}.h)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
                          ${CMAKE_COMMAND} -DFX_BUILDINFO_IN=${SRC}/txversion/buildinfo.h.in
                          -DFX_BUILDINFO_OUT=${out} -DFX_SOURCE_COMMIT=0123456789abcdef0123456789abcdef01234567
                          -P ${SRC}/txversion/buildinfo.cmake
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build identification script failed")
  endif()
  file(READ ${out} text)
  if(NOT text MATCHES "#define FX_BUILD_DATE \"${date}\"")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH=${epoch}: expected date \"${date}\" in\n${text}")
  endif()
  if(NOT text MATCHES "#define FX_BUILD_LINK_SIGNATURE \"${stamp}-tarnex-[^-]+-0123456789abcdef0123456789abcdef01234567\"")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH=${epoch}: expected stamp ${stamp} in\n${text}")
  endif()
endfunction()

expect_texts(1700000000 "Nov 14 2023" "2023\\.11\\.14-22\\.13\\.20\\.UTC")
expect_texts(1699000000 "Nov  3 2023" "2023\\.11\\.03-08\\.26\\.40\\.UTC")
expect_texts(946684800 "Jan  1 2000" "2000\\.01\\.01-00\\.00\\.00\\.UTC")
