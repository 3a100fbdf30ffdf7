# Malformed or unusable arguments are refused with exit 2 and a line naming them,
# before anything is computed or written.
set(base --target zyn_tarnex_sq_m --fingers 6 --impressions 3 --enrol 2)
# Each case: the arguments after the base, joined by '|', then ' -> ' and the expected message.
set(cases
    "--real-window|118 -> refused --real-window 118: wants COLSxROWS"
    "--real-window|118x -> refused --real-window 118x: wants COLSxROWS"
    "--real-window|x110 -> refused --real-window x110: wants COLSxROWS"
    "--real-window|118x110x3 -> refused --real-window 118x110x3: wants COLSxROWS"
    "--real-window|-118x110 -> refused --real-window -118x110: wants COLSxROWS"
    "--real-window|+118x110 -> refused --real-window \\+118x110: wants COLSxROWS"
    "--real-window|8x110 -> refused --real-window 8x110: wants COLSxROWS"
    "--real-window|118x1000 -> refused --real-window 118x1000: wants COLSxROWS"
    "--real-window|118x110|--real-window|118x110 -> refused --real-window 118x110: wants COLSxROWS"
    "--real-window -> refused --real-window: needs a value"
    "--real-window|118x110 -> refused --real-window 118x110: needs --real-thresholds"
    "--vary|dampness=2 -> refused --vary dampness=2: wants KNOB=VALUE"
    "--vary|wobble=0.9 -> refused --vary wobble=0.9: wants KNOB=VALUE"
    "--vary|spread=-1 -> refused --vary spread=-1: wants KNOB=VALUE"
    "--vary|noise=2x -> refused --vary noise=2x: wants KNOB=VALUE"
    "--vary|period_max=20 -> refused --vary period_max=20: wants KNOB=VALUE"
    "--vary|spread -> refused --vary spread: wants KNOB=VALUE"
    "--vary|period_min=11|--vary|period_max=9 -> refused --vary period_min=11: is above period_max"
    "--both-draws -> refused --both-draws: needs --vary"
    "--both-draws|--vary|moisture=1 -> refused --both-draws: needs --vary"
    "--accuracy-windows -> refused --accuracy-windows: needs a value"
    "--accuracy-windows|none -> refused --accuracy-windows none: wants own or all"
    "--accuracy-windows|Own -> refused --accuracy-windows Own: wants own or all"
    "--accuracy-windows|own,all -> refused --accuracy-windows own,all: wants own or all"
    "--real-tail-top -> refused --real-tail-top: needs a value"
    "--real-tail-top|29 -> refused --real-tail-top 29: wants a whole number 30..100000000"
    "--real-tail-top|0 -> refused --real-tail-top 0: wants a whole number 30..100000000"
    "--real-tail-top|-500 -> refused --real-tail-top -500: wants a whole number 30..100000000"
    "--real-tail-top|1e3 -> refused --real-tail-top 1e3: wants a whole number 30..100000000"
    "--real-tail-top|100000001 -> refused --real-tail-top 100000001: wants a whole number 30..100000000"
    "--real-tail-top|500 -> refused --real-tail-top 500: needs --real-thresholds or --both-draws"
    "--tail-weight -> refused --tail-weight: needs a value"
    "--tail-weight|1 -> refused --tail-weight 1: wants a whole number 2..1000"
    "--tail-weight|2.5 -> refused --tail-weight 2.5: wants a whole number 2..1000"
    "--tail-weight|1001 -> refused --tail-weight 1001: wants a whole number 2..1000"
    "--real-fit-fingers -> refused --real-fit-fingers: needs a value"
    "--real-fit-fingers|101 -> refused --real-fit-fingers 101: wants FIRST-LAST"
    "--real-fit-fingers|102-102 -> refused --real-fit-fingers 102-102: wants FIRST-LAST"
    "--real-fit-fingers|103-101 -> refused --real-fit-fingers 103-101: wants FIRST-LAST"
    "--real-fit-fingers|100-102 -> refused --real-fit-fingers 100-102: wants FIRST-LAST"
    "--real-fit-fingers|104-106 -> refused --real-fit-fingers 104-106: wants FIRST-LAST"
    "--real-fit-fingers|101-+03 -> refused --real-fit-fingers 101-\\+03: wants FIRST-LAST"
    "--real-fit-fingers|101-102-103 -> refused --real-fit-fingers 101-102-103: wants FIRST-LAST"
    "--real-fit-fingers|101-102 -> refused --real-fit-fingers 101-102: needs --real")
foreach(case ${cases})
  string(FIND "${case}" " -> " at)
  string(SUBSTRING "${case}" 0 ${at} extra)
  math(EXPR at "${at} + 4")
  string(SUBSTRING "${case}" ${at} -1 expect)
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
