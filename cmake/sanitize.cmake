# VANTOR_SANITIZE names the sanitizers the whole build runs under, as
# -fsanitize takes them ("address,undefined"). Any finding stops the program,
# so a test that trips one fails.
set(VANTOR_SANITIZE "" CACHE STRING "Sanitizers for the whole build, e.g. address,undefined")
if(VANTOR_SANITIZE)
  add_compile_options(-fsanitize=${VANTOR_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  # toml++ 3.3 marks a branch of its Unicode white-space test unreachable
  # that letters such as Cyrillic ones reach (the answer it falls to, "not
  # white space", is the right one). Nothing of ours marks code unreachable.
  if(VANTOR_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize=unreachable)
  endif()
  add_link_options(-fsanitize=${VANTOR_SANITIZE})
endif()
