# Project-wide compile flags: warnings everywhere, sanitizers on request. The
# jumping code (set-jump between guest frames) must not see _FORTIFY_SOURCE.
add_compile_options(-Wall -Wextra -U_FORTIFY_SOURCE)
if(QV_WERROR)
  add_compile_options(-Werror)
endif()
if(QV_SANITIZE)
  # Sanitized builds are for finding faults, not for speed: -O1 with line tables
  # keeps the reports readable and compiles in half the time of -O2 -g.
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Generated code's entry word is checked against the switches it stands for.
  add_compile_definitions(PSX_MODES_VERIFY)
  add_link_options(-fsanitize=address,undefined)
endif()

# qv_add_library(name SOURCES...): a static library of one subsystem folder.
function(qv_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
