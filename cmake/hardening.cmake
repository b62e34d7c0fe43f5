# Debian's hardening build flags (dpkg-buildflags with DEB_BUILD_MAINT_OPTIONS=hardening=+all),
# applied to every build so that what `make` builds and the tests run is what the package ships:
# position-independent executables, the stack protector, checked string and memory functions
# (_FORTIFY_SOURCE=2), format-string checks, and a read-only relocation table bound at start
# (RELRO and BIND_NOW). _FORTIFY_SOURCE needs optimisation and is left out of unoptimised builds
# (the sanitizer build's Debug) and of sanitizer builds, whose own checks replace it and whose
# interceptors do not expect the checked functions.
option(JOINDOOR_HARDENING "Build with Debian's hardening flags" ON)
if(JOINDOOR_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  if(NOT JOINDOOR_SANITIZE AND NOT JOINDOOR_FUZZ)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
