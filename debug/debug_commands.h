// The debug command table and the handlers of the commands built so far.
// A handler gets the request id and the whole request line and answers with
// debug_server_send_line / debug_server_send_fmt.
#pragma once

typedef struct DebugCommand {
    const char* name;
    void (*handler)(int id, const char* line);
} DebugCommand;

// The row whose name equals name exactly, or null (the "unknown command" reply).
const DebugCommand* debug_command_find(const char* name);
