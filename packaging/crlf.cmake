# Copies a text file with Windows line ends (CR LF), whatever ends it had:
#   cmake -DINPUT=<file> -DOUTPUT=<file> -P crlf.cmake
# Notepad before Windows 10 shows a file with LF ends as one long line.
foreach(var INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "crlf.cmake: ${var} is not set")
  endif()
endforeach()
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
