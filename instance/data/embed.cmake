# Writes a C++ source that holds the bytes of each built-in document exactly
# as the file gives them, so nothing is retyped or reformatted.
#
#   cmake -DOUTPUT=<file.cpp> -DDIR=<folder> -DNAMES=<name;...> -P embed.cmake
#
# Each name reads <folder>/<name>.json and becomes
# `std::string_view instance::data::<name>()`. The folder is never split, so
# it may hold any character.

set(source "// Generated from instance/data by embed.cmake; do not edit.\n")
string(APPEND source "#include \"instance/data/documents.hpp\"\n\nnamespace instance::data {\n")

foreach(name IN LISTS NAMES)
  file(READ "${DIR}/${name}.json" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")

  string(APPEND source "\nnamespace {\nconst char ${name}_bytes[] =\n")
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND source "    \"${chunk}\"\n")
    math(EXPR offset "${offset} + 64")
  endwhile()
  if(size EQUAL 0)
    string(APPEND source "    \"\"\n")
  endif()
  string(APPEND source "    ;\n}  // namespace\n\n")
  string(APPEND source "std::string_view ${name}() { return {${name}_bytes, ${size}}; }\n")
endforeach()

string(APPEND source "\n}  // namespace instance::data\n")

# Rewritten only when the bytes change, so an unchanged document rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
