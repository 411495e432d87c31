# Compresses one file for installation, leaving its source as it is:
#   cmake -DGZIP=gzip -DIN=file -DOUT=file.gz -P cmake/gzip.cmake
# gzip -9n stores no name and no time stamp, so the same text always gives
# the same bytes.
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${GZIP} -9nc ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip could not compress ${IN}: ${result}")
endif()
