# Computes the build identification texts and writes them into
# FX_BUILDINFO_OUT from FX_BUILDINFO_IN. Included at configure time, and
# runnable as a script (cmake -DFX_BUILDINFO_IN=... -DFX_BUILDINFO_OUT=... -P).
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH, so a reproducible build gets
# the same texts. No host name, user name or path of the build machine goes in.
if(NOT DEFINED FX_SVN_REV)
  set(FX_SVN_REV "001")
endif()
if(NOT DEFINED FX_PLATFORM_REV)
  set(FX_PLATFORM_REV "13.0.0")
endif()
if(NOT DEFINED FX_PROJ_NAME)
  set(FX_PROJ_NAME "fixturelib")
endif()
set(FX_MAKER "tarnex")
set(FX_BUILD_ORIGIN "build.fixturelib")

string(TIMESTAMP fx_date_month "%b" UTC)
string(TIMESTAMP fx_date_day "%d" UTC)
string(TIMESTAMP fx_date_year "%Y" UTC)
# The compiler's __DATE__ pads the day with a blank, not a zero.
string(REGEX REPLACE "^0" " " fx_date_day "${fx_date_day}")
set(FX_BUILD_DATE "${fx_date_month} ${fx_date_day} ${fx_date_year}")
string(TIMESTAMP fx_stamp "%Y.%m.%d-%H.%M.%S.UTC" UTC)

if(NOT DEFINED FX_SOURCE_COMMIT)
  set(FX_SOURCE_COMMIT "0000000000000000000000000000000000000000")
  find_program(FX_GIT git)
  if(FX_GIT AND DEFINED FX_SOURCE_ROOT)
    execute_process(COMMAND ${FX_GIT} rev-parse HEAD WORKING_DIRECTORY ${FX_SOURCE_ROOT}
                    OUTPUT_VARIABLE fx_head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE fx_git_rc)
    if(fx_git_rc EQUAL 0 AND fx_head MATCHES "^[0-9a-f]+$")
      string(LENGTH "${fx_head}" fx_head_len)
      if(fx_head_len EQUAL 40)
        set(FX_SOURCE_COMMIT "${fx_head}")
      endif()
    endif()
  endif()
endif()
set(FX_LINK_SIGNATURE "${fx_stamp}-${FX_MAKER}-${FX_BUILD_ORIGIN}-${FX_SOURCE_COMMIT}")

configure_file(${FX_BUILDINFO_IN} ${FX_BUILDINFO_OUT} @ONLY)
