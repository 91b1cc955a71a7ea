# VANTOR_SANITIZE names the sanitizers the whole build runs under, as
# -fsanitize takes them ("address,undefined"). Any finding stops the program,
# so a test that trips one fails.
set(VANTOR_SANITIZE "" CACHE STRING "Sanitizers for the whole build, e.g. address,undefined")
if(VANTOR_SANITIZE)
  # Line tables are all a finding's stack trace needs; full debug information
  # costs a sanitizer build a third more memory and time.
  add_compile_options(-fsanitize=${VANTOR_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${VANTOR_SANITIZE})
endif()

# toml++ 3.3 marks a branch of its Unicode white-space test unreachable that
# letters such as Cyrillic ones reach (the answer it falls to, "not white
# space", is the right one), so the sources that parse TOML skip that check.
function(vantor_parses_toml)
  if(VANTOR_SANITIZE MATCHES "undefined")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -fno-sanitize=unreachable)
  endif()
endfunction()
