# Fails the build unless the raw bootstrap image BIN is exactly SIZE bytes.
file(SIZE ${BIN} bst_size)
if(NOT bst_size EQUAL SIZE)
  message(FATAL_ERROR "${BIN} is ${bst_size} bytes, the bootstrap must be exactly ${SIZE}")
endif()
