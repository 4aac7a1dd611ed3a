// The launcher's debug commands: present shots and the OpenGL renderer's diagnostics.
#pragma once

void debug_present_commands_install(void);
