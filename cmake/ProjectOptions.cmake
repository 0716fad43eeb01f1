# Helpers that every target of the project uses.

# Warnings for the project's own code; -Werror when TAVIK_WERROR is on.
function(tavik_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TAVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# TAVIK_SANITIZE: "address,undefined" or "thread", applied to every target.
function(tavik_apply_sanitizers)
  if(TAVIK_SANITIZE)
    add_compile_options(-fsanitize=${TAVIK_SANITIZE} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TAVIK_SANITIZE})
  endif()
endfunction()
