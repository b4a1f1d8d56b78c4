# One bounded run of a libFuzzer target, as a test: the inputs it finds go to a folder emptied first, so that
# every run starts from the seeds alone and takes the same time.
#   cmake -DFUZZER=program -DFOUND=folder -DSEEDS=folder -DARGS=options -P RunFuzzer.cmake
file(REMOVE_RECURSE ${FOUND})
file(MAKE_DIRECTORY ${FOUND})
execute_process(COMMAND ${FUZZER} ${ARGS} ${FOUND} ${SEEDS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input is named above")
endif()
