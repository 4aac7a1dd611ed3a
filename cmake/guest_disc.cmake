# qv_guest_disc(NAME EXE file [FILE_NAME name] [DEPENDS ...] [ARGS ...]): a test disc that
# boots the PS-X EXE file through the sample BIOS: NAME.iso and its raw
# CUE/BIN form NAME.cue + NAME.bin in QV_GUEST_DIR, with SYSTEM.CNF naming
# the EXE (as FILE_NAME, default SAMPLE.EXE). Target NAME_disc builds them;
# hand the cue sheet to quorvalin-game with --disc. ARGS go to mkdisc.py
# (--xa, --cdda: audio on the disc).
find_program(QV_XORRISO xorriso)

function(qv_guest_disc name)
  cmake_parse_arguments(D "" "EXE;FILE_NAME" "DEPENDS;ARGS" ${ARGN})
  if(NOT QV_GUEST_AVAILABLE OR NOT QV_XORRISO OR NOT Python3_Interpreter_FOUND)
    message(STATUS "no guest programs, xorriso or python3: the disc ${name} is not made")
    return()
  endif()
  if(NOT D_FILE_NAME)
    set(D_FILE_NAME SAMPLE.EXE)
  endif()
  set(out ${QV_GUEST_DIR}/${name})
  set(tool ${PROJECT_SOURCE_DIR}/guest/tools/mkdisc.py)
  add_custom_command(OUTPUT ${out}.iso ${out}.bin ${out}.cue
    COMMAND ${Python3_EXECUTABLE} ${tool} --xorriso ${QV_XORRISO} --exe ${D_EXE} --name ${D_FILE_NAME} --out ${out} ${D_ARGS}
    DEPENDS ${D_EXE} ${tool} ${PROJECT_SOURCE_DIR}/tools/discgen/discgen.py ${D_DEPENDS}
    COMMENT "Guest disc ${name} booting ${D_FILE_NAME}" VERBATIM)
  add_custom_target(${name}_disc ALL DEPENDS ${out}.iso ${out}.bin ${out}.cue)
  if(TARGET guest_programs)
    add_dependencies(${name}_disc guest_programs)
  endif()
endfunction()
