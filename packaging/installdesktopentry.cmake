# Run by `cmake --install` (and by CPack): writes a desktop entry whose Exec= names the program by its full path
# under the prefix given at install time, so that a launcher finds it even where that bin/ is not on PATH.
# Expects ENTRY_TEMPLATE, ENTRY_WORK (a file in the build tree), ENTRY_PROGRAM, ENTRY_BINDIR and ENTRY_DESTINATION.
if(IS_ABSOLUTE "${ENTRY_BINDIR}")
    set(program "${ENTRY_BINDIR}/${ENTRY_PROGRAM}")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${ENTRY_BINDIR}/${ENTRY_PROGRAM}")
endif()
# A path with a reserved character is quoted whole, with a backslash before each of \ " ` $ inside the quotes.
if(program MATCHES "[ \t\n\r\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" quoted "${program}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(REPLACE "`" "\\`" quoted "${quoted}")
    string(REPLACE "$" "\\$" quoted "${quoted}")
    set(exec "\"${quoted}\"")
else()
    set(exec "${program}")
endif()
# A percent sign is doubled so that it is not read as a field code. Last come the escapes of a string value, which a
# reader undoes first: every backslash doubled again, and the control characters that cannot stand in a line.
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\n" "\\n" exec "${exec}")
string(REPLACE "\t" "\\t" exec "${exec}")
string(REPLACE "\r" "\\r" exec "${exec}")
configure_file("${ENTRY_TEMPLATE}" "${ENTRY_WORK}" @ONLY)
if(IS_ABSOLUTE "${ENTRY_DESTINATION}")
    set(destination "${ENTRY_DESTINATION}")
else()
    set(destination "${CMAKE_INSTALL_PREFIX}/${ENTRY_DESTINATION}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${ENTRY_WORK}")
