# Flags shared by every target: C++17, warnings, and optional sanitizers.
# -Werror is not set here: CI and test.sh pass CMAKE_COMPILE_WARNING_AS_ERROR=ON
# so that a user's newer compiler is not stopped by a new warning.
add_library(ostrel_options INTERFACE)
target_compile_features(ostrel_options INTERFACE cxx_std_17)
target_compile_options(ostrel_options INTERFACE -Wall -Wextra)

set(OSTREL_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined")
if(OSTREL_SANITIZE)
  list(JOIN OSTREL_SANITIZE "," _ostrel_sanitizers)
  target_compile_options(ostrel_options INTERFACE
    -fsanitize=${_ostrel_sanitizers} -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_link_options(ostrel_options INTERFACE -fsanitize=${_ostrel_sanitizers})
endif()
