# Hardening flags of Debian's package builds (dpkg-buildflags with
# hardening=+all), each one only where the compiler takes it.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# The sanitizers check memory calls themselves and do not mix with fortified ones.
if(NOT SANITIZE)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()
add_compile_options(-Wformat -Werror=format-security -fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "have${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_link_options(-Wl,-z,relro -Wl,-z,now)
