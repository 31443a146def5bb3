# ASan + UBSan for every target when RILLO_SANITIZE is on.
add_library(rillo_sanitizers INTERFACE)
if(RILLO_SANITIZE)
  set(_rillo_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(rillo_sanitizers INTERFACE ${_rillo_san_flags})
  target_link_options(rillo_sanitizers INTERFACE ${_rillo_san_flags})
endif()
