# Makes a program's desktop entry from its template and its English catalogue, in script mode:
#   cmake -DMSGFMT=... -DTEMPLATE=<entry.desktop.in> -DPO=<Program.en.po> -DOUTPUT=<entry.desktop> -P DesktopEntry.cmake
# The template's texts are German, as the programs' are, and the catalogue gives their English. The
# programs speak German to a German desktop and English to every other language, so the entry's own
# texts become the English ones and the German ones those of "de".
execute_process(COMMAND "${MSGFMT}" --desktop "--template=${TEMPLATE}" -l en -o "${OUTPUT}.en" "${PO}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "msgfmt could not merge ${PO} into ${TEMPLATE}")
endif()
file(READ "${OUTPUT}.en" text)
file(REMOVE "${OUTPUT}.en")
string(PREPEND text "\n")
foreach(key Name GenericName Comment Keywords)
  # msgfmt writes "key[en]=English" before "key=German" for each text the catalogue translates.
  if(NOT text MATCHES "\n${key}\\[en\\]=([^\n]*)")
    continue()
  endif()
  set(english "${CMAKE_MATCH_1}")
  string(REPLACE "\n${key}[en]=${english}" "" text "${text}")
  if(NOT text MATCHES "\n${key}=([^\n]*)")
    message(FATAL_ERROR "${TEMPLATE}: ${key} without its German text")
  endif()
  set(german "${CMAKE_MATCH_1}")
  string(REPLACE "\n${key}=${german}" "\n${key}=${english}\n${key}[de]=${german}" text "${text}")
endforeach()
string(SUBSTRING "${text}" 1 -1 text)
file(WRITE "${OUTPUT}" "${text}")
