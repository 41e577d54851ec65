# Writes the manual page (gzipped, as Debian installs it) and the bash and
# zsh completion scripts with the built program.
# usage: cmake -DPROGRAM=<ravlin-manager> -DOUT=<folder> -P cli_docs.cmake
file(MAKE_DIRECTORY "${OUT}")
foreach(doc "man-page;ravlin-manager.1" "completion;bash;ravlin-manager.bash" "completion;zsh;_ravlin-manager")
  list(POP_BACK doc file)
  execute_process(COMMAND "${PROGRAM}" ${doc} OUTPUT_FILE "${OUT}/${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${doc} failed (${status})")
  endif()
endforeach()
# -n: no name or time stamp inside, so the same page gives the same bytes.
execute_process(COMMAND gzip -9nf "${OUT}/ravlin-manager.1" COMMAND_ERROR_IS_FATAL ANY)
