# Finds GoogleTest and adds the tests (tests/), where BUILD_TESTING is on.
# Included by the top-level CMakeLists.txt, once its libraries (and, but with
# PALCRUSH_E2E_ONLY, the tool) are defined. Without GoogleTest the tool still
# builds; only the tests are left out (with PALCRUSH_E2E_ONLY, which builds
# nothing else, the configure fails).
if(BUILD_TESTING)
  if(PALCRUSH_GTEST_FROM_SOURCE)
    # Debian's copy of GoogleTest's source (libgtest-dev), built here with
    # this build's compiler and standard library.
    set(PALCRUSH_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source folder")
    if(EXISTS ${PALCRUSH_GTEST_SOURCE}/CMakeLists.txt)
      set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      add_subdirectory(${PALCRUSH_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
      # Its code is not ours to keep free of warnings: some compilers warn
      # falsely in it, and -Werror must not stop the build there.
      foreach(target gtest gtest_main)
        target_compile_options(${target} PRIVATE -w -Wno-error)
      endforeach()
      if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest_main ALIAS gtest_main)
      endif()
    endif()
  else()
    find_package(GTest QUIET)
  endif()
  if(TARGET GTest::gtest_main)
    add_subdirectory(tests)
  elseif(PALCRUSH_E2E_ONLY)
    message(FATAL_ERROR "GoogleTest not found: the end-to-end tests cannot be built "
                        "(Debian: apt-get install libgtest-dev)")
  else()
    message(WARNING "GoogleTest not found: the tests are left out of this build. "
                    "Install it to build them (Debian: apt-get install libgtest-dev).")
  endif()
endif()
