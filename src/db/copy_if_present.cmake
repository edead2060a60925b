# cmake -DSRC=... -DDST=... -P copy_if_present.cmake: copies when SRC exists.
if(EXISTS "${SRC}")
  file(COPY_FILE "${SRC}" "${DST}" ONLY_IF_DIFFERENT)
endif()
