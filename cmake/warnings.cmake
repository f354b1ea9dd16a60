add_library(norvane_warnings INTERFACE)
target_compile_options(norvane_warnings INTERFACE -Wall -Wextra -Wpedantic)

if(NORVANE_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "Sanitizers are only available in the Linux build")
  endif()
  add_compile_options(-fsanitize=${NORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${NORVANE_SANITIZE})
endif()

# GCC cannot instrument atomic_thread_fence for ThreadSanitizer and says so once per inlined use;
# every use in this program is Asio's (its std_fenced_block), hundreds of lines per build.
if(NORVANE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-tsan)
endif()
