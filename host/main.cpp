// The game program's entry: SDL is not asked to provide main.
#define SDL_MAIN_HANDLED

#include "host/startup.h"

int main(int argc, char** argv) { return quorvalin_main(argc, argv); }
