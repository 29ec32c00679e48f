# The normal build lets glibc check the buffer sizes it knows at compile time
# (_FORTIFY_SOURCE=2): an overflowing copy, or an FD_SET of a descriptor beyond the set, ends the
# process instead of corrupting memory. It needs optimisation, so Debug builds go without; the
# sanitizer builds check the same with their own interceptors instead.
if(TOLVANE_SANITIZE STREQUAL "")
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
