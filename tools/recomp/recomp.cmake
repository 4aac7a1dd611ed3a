# qv_generated_set(NAME [ROM_ELF elf ROM image] [EXE_ELF elf] [DEPENDS target...])
#
# Translates our own guest programs with tools/recomp at build time (a BIOS
# ROM with its ELF, a game executable's ELF, or both) and compiles the
# generated C into the library NAME, linked with the runtime. It is an object
# library: the runtime refers to the set's tables, so every unit of the set
# must be linked whatever the order of libraries on the link line. A set
# without a ROM has an empty BIOS registry; one without an executable has an
# empty game table. DEPENDS names the targets that build the inputs.
find_package(Python3 COMPONENTS Interpreter)
set(QV_RECOMP_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "The stand-in recompiler")

function(qv_generated_set name)
  cmake_parse_arguments(G "" "ROM_ELF;ROM;EXE_ELF" "DEPENDS" ${ARGN})
  if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "qv_generated_set(${name}): python3 is needed to translate guest code")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(units ${dir}/bios_code.c ${dir}/bios_tables.c ${dir}/game_code.c ${dir}/game_tables.c)
  set(args --out ${dir})
  set(inputs)
  if(G_ROM_ELF)
    list(APPEND args --rom-elf ${G_ROM_ELF} --rom ${G_ROM})
    list(APPEND inputs ${G_ROM_ELF} ${G_ROM})
  endif()
  if(G_EXE_ELF)
    list(APPEND args --exe-elf ${G_EXE_ELF})
    list(APPEND inputs ${G_EXE_ELF})
  endif()
  set(tool recomp.py elf.py mips.py program.py emit.py tables.py)
  list(TRANSFORM tool PREPEND ${QV_RECOMP_DIR}/)
  add_custom_command(OUTPUT ${units}
    COMMAND ${Python3_EXECUTABLE} ${QV_RECOMP_DIR}/recomp.py ${args}
    DEPENDS ${inputs} ${tool}
    COMMENT "Translating guest code into ${name}" VERBATIM)
  add_library(${name} OBJECT ${units})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC qv_runtime)
  if(G_DEPENDS)
    add_dependencies(${name} ${G_DEPENDS})
  endif()
endfunction()
