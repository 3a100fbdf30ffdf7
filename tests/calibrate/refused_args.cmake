# Malformed or unusable arguments are refused with exit 2 and a line naming them,
# before anything is computed or written.
set(base --target zyn_tarnex_sq_m --fingers 6 --impressions 3 --enrol 2)
# Each case: the arguments after the base, joined by '|', then the expected message.
set(cases
    "--real-window|118=refused --real-window 118: wants COLSxROWS"
    "--real-window|118x=refused --real-window 118x: wants COLSxROWS"
    "--real-window|x110=refused --real-window x110: wants COLSxROWS"
    "--real-window|118x110x3=refused --real-window 118x110x3: wants COLSxROWS"
    "--real-window|-118x110=refused --real-window -118x110: wants COLSxROWS"
    "--real-window|+118x110=refused --real-window \\+118x110: wants COLSxROWS"
    "--real-window|8x110=refused --real-window 8x110: wants COLSxROWS"
    "--real-window|118x1000=refused --real-window 118x1000: wants COLSxROWS"
    "--real-window|118x110|--real-window|118x110=refused --real-window 118x110: wants COLSxROWS"
    "--real-window=refused --real-window: needs a value"
    "--real-window|118x110=refused --real-window 118x110: needs --real-thresholds"
    "--accuracy-windows=refused --accuracy-windows: needs a value"
    "--accuracy-windows|none=refused --accuracy-windows none: wants own or all"
    "--accuracy-windows|Own=refused --accuracy-windows Own: wants own or all"
    "--accuracy-windows|own,all=refused --accuracy-windows own,all: wants own or all")
foreach(case ${cases})
  string(REGEX REPLACE "=.*" "" extra "${case}")
  string(REGEX REPLACE "^[^=]*=" "" expect "${case}")
  string(REPLACE "|" ";" extra "${extra}")
  execute_process(COMMAND ${EMU} ${TOOL} ${base} --source ${DIR}/never.cpp ${extra}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "${expect}")
    message(FATAL_ERROR "calibrate ${extra}: exit ${rc}, wanted 2 and '${expect}'; got:\n${err}")
  endif()
  if(EXISTS ${DIR}/never.cpp)
    message(FATAL_ERROR "calibrate ${extra}: wrote its source though refused")
  endif()
endforeach()
