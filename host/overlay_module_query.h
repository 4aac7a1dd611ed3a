// The program's answer to the overlay recompiler: which module folder it reads.
#pragma once

// argv: program, "--overlay-module-dir", game.toml, "gcc" or "tcc". Prints
// "<game id>/<compiler>/linux-x64/<tag>" and returns 0; 1 when the game
// configuration cannot be loaded, 2 on a wrong command line.
int overlay_module_query(int argc, char** argv);
