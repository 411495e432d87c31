# Hardening of every program built for Linux, static or not (the tool reads
# files from anywhere): position-independent executables, so that the
# system can place them anywhere (ASLR); the stack protector on every
# function with an array or a local whose address is taken; the C library's
# checked variants of its string and memory calls wherever the compiler can
# tell a buffer's size (_FORTIFY_SOURCE, which needs optimisation); probes
# that keep a large stack frame from jumping over the guard page; on x86 the
# marks of indirect-branch tracking and the shadow stack (-fcf-protection);
# and relocations made read-only once resolved, all resolved at start-up
# (-Wl,-z,relro -Wl,-z,now: two options, as build-log checkers such as blhc
# look for each).
#
# These flags come first on every command line, ahead of CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS, which CMake takes from CXXFLAGS and LDFLAGS: what
# the environment gives (dpkg-buildflags, say) comes after them and wins. A
# _FORTIFY_SOURCE that the environment gives is left alone.
#
# Included by the top-level CMakeLists.txt once PALCRUSH_SANITIZE is known;
# sets PALCRUSH_STATIC_LINK, the link option of a static program, and
# PALCRUSH_X86, whether the target is x86.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(PALCRUSH_STATIC_LINK -static)
  return()
endif()
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(hardening_compile -fPIE -fstack-protector-strong -fstack-clash-protection)
# Indirect-branch tracking and the shadow stack exist on x86 only; other
# targets refuse the flag.
set(PALCRUSH_X86 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  set(PALCRUSH_X86 ON)
  list(APPEND hardening_compile -fcf-protection)
endif()
set(hardening_flags "")
foreach(flag IN LISTS hardening_compile)
  string(MAKE_C_IDENTIFIER "PALCRUSH_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    string(APPEND hardening_flags "${flag} ")
  else()
    message(WARNING "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} does not take ${flag}: "
                    "the programs are built without it")
  endif()
endforeach()
set(CMAKE_CXX_FLAGS "${hardening_flags}${CMAKE_CXX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS "-pie -Wl,-z,relro -Wl,-z,now ${CMAKE_EXE_LINKER_FLAGS}")

# Level 3 where the compiler has what it needs (GCC 12, clang 9); glibc takes
# it for 2 with an older one. Without optimisation the C library has nothing
# to check with and warns, so a Debug build goes without. Under the
# sanitizers it is left out too: AddressSanitizer checks every access
# itself, and reports more than the checked calls would.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE" AND NOT PALCRUSH_SANITIZE)
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=3>")
endif()

# A static program is a static PIE, which the system places anywhere as it
# does a shared one; that needs the C library's start file for it
# (rcrt1.o). Debian 12 has it for amd64 and, in its cross libraries, for
# arm64; its s390x and armhf cross libraries lack it, and there a static
# program is linked as a plain static executable at a fixed address.
check_linker_flag(CXX -static-pie PALCRUSH_LINKS_STATIC_PIE)
if(PALCRUSH_LINKS_STATIC_PIE)
  set(PALCRUSH_STATIC_LINK -static-pie)
else()
  set(PALCRUSH_STATIC_LINK -static)
  if(PALCRUSH_STATIC)
    message(STATUS "No static PIE here (the C library lacks rcrt1.o): the tool is linked "
                   "-static, at a fixed address")
  endif()
endif()
