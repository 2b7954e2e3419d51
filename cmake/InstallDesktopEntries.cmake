# Installs the programs' desktop entries, at install time (install(CODE) includes this with
# KV_DESKTOP_ENTRIES naming the entries the build made): each goes to <prefix>/share/applications, its
# Exec naming the program in <prefix>/bin by its full path, so that a menu starts it whether or not that
# folder is on the PATH. The path is quoted as desktop entries quote arguments.
set(bin "${CMAKE_INSTALL_PREFIX}/bin")
foreach(entry IN LISTS KV_DESKTOP_ENTRIES)
  file(READ "${entry}" text)
  if(NOT text MATCHES "\nExec=([^\n]*)\n")
    message(FATAL_ERROR "${entry}: no Exec line")
  endif()
  set(program "${CMAKE_MATCH_1}")
  set(argument "${bin}/${program}")
  # In a quoted argument `"`, `` ` ``, `$` and `\` take a backslash; then every backslash is doubled, as
  # in every string of the file; a field code's `%` is doubled.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" argument "${argument}")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "%" "%%" argument "${argument}")
  string(REPLACE "\nExec=${program}\n" "\nExec=\"${argument}\"\n" text "${text}")
  get_filename_component(name "${entry}" NAME)
  set(installed "${KV_DESKTOP_STAGING}/${name}")
  file(WRITE "${installed}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE RENAME "${name}"
       FILES "${installed}")
endforeach()
