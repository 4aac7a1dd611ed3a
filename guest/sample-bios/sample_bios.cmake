# The sample BIOS ROM (included by guest/CMakeLists.txt, whose variables and
# guest program rule it uses). The reset code, the kernel body and the shell
# are each compiled into one relocatable object that bios.ld places by file
# name; a ROM is those three and the boot EXE, linked, checked for the
# R3000A and padded to 512 KiB. Everything lands in QV_GUEST_DIR.

set(QV_SBIOS_SRC ${CMAKE_CURRENT_LIST_DIR})
set(QV_SBIOS_LD ${QV_SBIOS_SRC}/bios.ld)
set(QV_SBIOS_HEADERS ${QV_SBIOS_SRC}/sample_bios.h ${QV_SBIOS_SRC}/kernel.h ${QV_SBIOS_SRC}/bios_calls.h)
# No library calls may appear (the kernel is the library), and no jump
# tables: every indirect jump is a return, a call or a kernel table entry,
# which keeps the code simple to translate.
set(QV_SBIOS_CFLAGS ${QV_GUEST_CFLAGS} -fno-tree-loop-distribute-patterns -fno-jump-tables -I${QV_SBIOS_SRC})

function(qv_sbios_part part)
  cmake_parse_arguments(P "" "" "FLAGS;SOURCES" ${ARGN})
  list(TRANSFORM P_SOURCES PREPEND ${QV_SBIOS_SRC}/)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/sbios_${part}.o)
  add_custom_command(OUTPUT ${out}
    COMMAND ${QV_MIPS_GCC} ${QV_SBIOS_CFLAGS} ${P_FLAGS} -nostdlib -r ${P_SOURCES} -o ${out}
    DEPENDS ${P_SOURCES} ${QV_SBIOS_HEADERS}
    COMMENT "Sample BIOS ${part} object" VERBATIM)
endfunction()

qv_sbios_part(rom FLAGS -mlong-calls SOURCES reset.S boot.c cdboot.c)
qv_sbios_part(kernel SOURCES entry.S kernel.c events.c threads.c text.c)
qv_sbios_part(shell SOURCES shell.c bios_calls.S)
set(QV_SBIOS_PARTS ${CMAKE_CURRENT_BINARY_DIR}/sbios_rom.o ${CMAKE_CURRENT_BINARY_DIR}/sbios_kernel.o
    ${CMAKE_CURRENT_BINARY_DIR}/sbios_shell.o)

# qv_sample_bios_rom(NAME [EXE file]): NAME.rom and NAME.rom.elf, booting the
# PS-X EXE file (none: the BIOS reports that it has nothing to boot).
function(qv_sample_bios_rom name)
  cmake_parse_arguments(R "" "EXE" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(objects ${QV_SBIOS_PARTS})
  if(R_EXE)
    add_custom_command(OUTPUT ${out}.exe.o
      COMMAND ${QV_MIPS_GCC} ${QV_SBIOS_CFLAGS} -DSBIOS_EXE_FILE="${R_EXE}" -c ${QV_SBIOS_SRC}/boot_exe.S -o ${out}.exe.o
      DEPENDS ${QV_SBIOS_SRC}/boot_exe.S ${R_EXE}
      COMMENT "Sample BIOS ${name}: boot EXE" VERBATIM)
    list(APPEND objects ${out}.exe.o)
  endif()
  add_custom_command(OUTPUT ${out}.rom ${out}.rom.elf
    COMMAND ${QV_MIPS_GCC} ${QV_SBIOS_CFLAGS} ${QV_GUEST_LDFLAGS} -T ${QV_SBIOS_LD} ${objects} -o ${out}.rom.elf
    COMMAND ${Python3_EXECUTABLE} ${QV_GUEST_TOOLS}/check_mips1.py ${QV_MIPS_OBJDUMP} ${out}.rom.elf
    COMMAND ${QV_MIPS_OBJCOPY} -O binary --pad-to=0xFFFFFFFFBFC80000 --gap-fill=0 ${out}.rom.elf ${out}.rom
    COMMAND ${Python3_EXECUTABLE} ${QV_GUEST_TOOLS}/mkexe.py --check-rom ${out}.rom
    DEPENDS ${objects} ${QV_SBIOS_LD} ${QV_GUEST_TOOLS}/check_mips1.py ${QV_GUEST_TOOLS}/mkexe.py
    COMMENT "Sample BIOS ${name}.rom (checked)" VERBATIM)
  set(QV_GUEST_OUTPUTS ${QV_GUEST_OUTPUTS} ${out}.rom PARENT_SCOPE)
endfunction()

# The demo the shipped ROM boots by default: a vblank callback, interrupts
# through the interrupt registers and two threads, reported through printf.
qv_guest_program(sbios_demo SOURCES sample-bios/demo.c sample-bios/bios_calls.S)
# The same demo at 1 MiB, above the sample code set's text, where the
# interpreter runs it with its block runs.
qv_guest_program(sbios_demo_high SOURCES sample-bios/demo.c sample-bios/bios_calls.S
  EXE_LDFLAGS -Wl,--defsym,__exe_origin=0x80100000)
qv_guest_program(kernel_calls SOURCES sample-bios/kernel_calls.c sample-bios/bios_calls.S)

set(QV_SAMPLE_BIOS_EXE "" CACHE FILEPATH "PS-X EXE the shipped sample BIOS ROM boots (empty: the demo)")
if(QV_SAMPLE_BIOS_EXE)
  qv_sample_bios_rom(sample_bios EXE ${QV_SAMPLE_BIOS_EXE})
else()
  qv_sample_bios_rom(sample_bios EXE ${CMAKE_CURRENT_BINARY_DIR}/sbios_demo.exe)
endif()

# Test ROMs: nothing to boot, the demo at 1 MiB, the kernel call checks, and each guest CPU
# test program.
qv_sample_bios_rom(sbios_none)
qv_sample_bios_rom(sbios_demo_high EXE ${CMAKE_CURRENT_BINARY_DIR}/sbios_demo_high.exe)
qv_sample_bios_rom(sbios_kernel_calls EXE ${CMAKE_CURRENT_BINARY_DIR}/kernel_calls.exe)
foreach(p arith logic shifts loadstore unaligned muldiv branches exceptions)
  qv_sample_bios_rom(sbios_${p} EXE ${CMAKE_CURRENT_BINARY_DIR}/${p}.exe)
endforeach()
# For the test discs: the ROM's copy of the disc's EXE is the text image the
# runtime checks the loaded code against, so the disc's program runs natively.
foreach(p padpoll mdecstill)
  qv_sample_bios_rom(sbios_${p} EXE ${CMAKE_CURRENT_BINARY_DIR}/${p}.exe)
endforeach()
# A projected vertex carried to the GPU, booted by the sample BIOS.
qv_sample_bios_rom(sbios_pgxp EXE ${CMAKE_CURRENT_BINARY_DIR}/pgxp.exe)
# The ordering-table digits, booted by the sample BIOS.
qv_sample_bios_rom(sbios_otdigits EXE ${CMAKE_CURRENT_BINARY_DIR}/otdigits.exe)
