# The X Shape user compiles alone: Xlib's macros would rename words in the
# files a unity batch puts after it, and outside the batches it moves no
# other file to a batch of different neighbours.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/x11_window_shape.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)
