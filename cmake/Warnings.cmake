# Project warning flags, applied per target so third-party code is left alone.
function(orvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ORVEL_UNITY_BUILD)
    # In a batch every file is an included one, and g++ then warns about any
    # type with internal linkage held by another type (a coroutine frame
    # holding a lambda): meant for headers, a false alarm here.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(ORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
