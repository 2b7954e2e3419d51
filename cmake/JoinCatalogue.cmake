# Joins the .po files named in INPUTS (separated by "|") into OUTPUT, the source of one program's
# catalogue: the program's own texts first (with the header), then the shared ones.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(text "")
foreach(input IN LISTS inputs)
  file(READ "${input}" part)
  string(APPEND text "${part}\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
