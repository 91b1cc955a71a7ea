# VANTOR_FUZZ builds the fuzz targets of fuzz/ (libFuzzer: configure with
# clang, CC=clang-16 CXX=clang++-16). Every library is compiled with the
# fuzzer's coverage instrumentation; the targets link the fuzzer's main.
option(VANTOR_FUZZ "Build the fuzz targets in fuzz/ (needs clang)" OFF)
if(VANTOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANTOR_FUZZ needs clang (CC=clang-16 CXX=clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # libstdc++ 12 offers <expected> only from concepts level 202002; clang 16
  # implements what it needs but still announces 201907.
  add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()
