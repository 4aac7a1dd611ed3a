# The overlay system end to end: a build of the game program laid out as it
# ships (its BIOS, game.toml with overlay_cache on, the toolchain folder that
# runs the stand-in recompiler), over a code set of the sample BIOS alone, so
# that the disc's program and its code blob run in the interpreter until a
# module for the blob is built while the game runs.
if(NOT TARGET ovlcall_disc_disc OR NOT TARGET qv_launcher)
  return()
endif()
qv_generated_set(qv_gen_ovl_game ROM_ELF ${QV_GUEST_DIR}/sample_bios.rom.elf ROM ${QV_GUEST_DIR}/sample_bios.rom
                 DEPENDS guest_programs)
set(game_dir ${CMAKE_CURRENT_BINARY_DIR}/overlay_game)
set(t ${game_dir}/overlay_toolchain)
add_executable(quorvalin-game-ovl ${PROJECT_SOURCE_DIR}/host/main.cpp overlay_game_report.cpp)
target_include_directories(quorvalin-game-ovl PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvalin-game-ovl PRIVATE qv_launcher qv_gen_ovl_game)
set_target_properties(quorvalin-game-ovl PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${game_dir})
configure_file(overlay_game.toml ${game_dir}/game.toml COPYONLY)

# The interpreter itself, not a launcher script in front of it.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE qv_python_real OUTPUT_STRIP_TRAILING_WHITESPACE)
set(recomp ${PROJECT_SOURCE_DIR}/tools/recomp)
set(module_side psx_runtime.h psx_overlay_abi.h psx_overlay_module.h psx_overlay_module.c)
list(TRANSFORM module_side PREPEND ${PROJECT_SOURCE_DIR}/runtime/ OUTPUT_VARIABLE module_side_files)
set(toolchain_scripts compile_overlays.py overlays.py mips.py)
list(TRANSFORM toolchain_scripts PREPEND ${recomp}/ OUTPUT_VARIABLE toolchain_sources)
set(toolchain_outputs ${game_dir}/bios/openbios.bin)
foreach(f ${toolchain_scripts})
  list(APPEND toolchain_outputs ${t}/${f})
endforeach()
foreach(f ${module_side})
  list(APPEND toolchain_outputs ${t}/include/runtime/${f})
endforeach()
add_custom_command(OUTPUT ${toolchain_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${game_dir}/bios ${t}/python ${t}/include/runtime
  COMMAND ${CMAKE_COMMAND} -E copy ${QV_GUEST_DIR}/sample_bios.rom ${game_dir}/bios/openbios.bin
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${qv_python_real} ${t}/python/python
  COMMAND ${CMAKE_COMMAND} -E copy ${toolchain_sources} ${t}
  COMMAND ${CMAKE_COMMAND} -E create_symlink ../quorvalin-game-ovl ${t}/quorvalin-game
  COMMAND ${CMAKE_COMMAND} -E copy ${module_side_files} ${t}/include/runtime
  DEPENDS ${toolchain_sources} ${module_side_files} ${QV_GUEST_DIR}/sample_bios.rom guest_programs
  COMMENT "The overlay end to end's program folder" VERBATIM)
add_custom_target(overlay_game_folder DEPENDS ${toolchain_outputs})
add_dependencies(quorvalin-game-ovl overlay_game_folder)

qv_add_test_program(overlay_game_tests overlay_game_test.cpp ${PROJECT_SOURCE_DIR}/tests/debug/debug_client.cpp)
target_compile_definitions(overlay_game_tests PRIVATE QV_OVERLAY_GAME="$<TARGET_FILE:quorvalin-game-ovl>"
  QV_OVERLAY_DISC="${QV_GUEST_DIR}/ovlcall_disc.cue")
target_link_libraries(overlay_game_tests PRIVATE qv_launcher qv_gen_ovl_game)
add_dependencies(overlay_game_tests quorvalin-game-ovl ovlcall_disc_disc)
