# Warning flags shared by every target of ours, linked PRIVATE.
add_library(rillo_warnings INTERFACE)
target_compile_options(rillo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(RILLO_WERROR)
  target_compile_options(rillo_warnings INTERFACE -Werror)
endif()
