# cmake -DROOT=<source dir> -P NoInetNtoa.cmake
# Fails when a C or C++ source of the library, our services, the host or the tools calls
# inet_ntoa: its result lives in one static buffer that every thread shares, so two threads
# converting addresses at once read each other's text. inet_ntop into the caller's buffer is
# the form to use.
set(nFound 0)
foreach(dir src services host tools)
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.c" "${ROOT}/${dir}/*.cc" "${ROOT}/${dir}/*.cpp"
       "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.hpp")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "inet_ntoa[ \t]*\\(")
    foreach(line ${lines})
      message("${f}: ${line}")
      math(EXPR nFound "${nFound} + 1")
    endforeach()
  endforeach()
endforeach()
if(nFound GREATER 0)
  message(FATAL_ERROR "inet_ntoa is called ${nFound} time(s); convert with inet_ntop instead")
endif()
message("no call of inet_ntoa in src/ services/ host/ tools/")
