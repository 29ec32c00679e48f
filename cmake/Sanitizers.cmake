# TOLVANE_SANITIZE selects one sanitizer build: "" (none), "address" (AddressSanitizer with
# UndefinedBehaviorSanitizer) or "thread" (ThreadSanitizer). Every report is fatal, so a test that
# triggers one fails.
set(TOLVANE_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
if(TOLVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(TOLVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TOLVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOLVANE_SANITIZE must be empty, address or thread, not '${TOLVANE_SANITIZE}'")
endif()
