// A loopback client of the debug server for tests, and the main-thread loop
// that serves it.
#pragma once

#include <functional>
#include <string>

// A port on 127.0.0.1 that nobody listens on right now (another process may
// take it before it is bound: a server started on it must be checked).
int free_loopback_port();
// Starts the debug server on a free port, picking another while the bind
// fails; the port it listens on, or -1.
int debug_server_start_on_free_port();
// A listening socket on 127.0.0.1 at a port the system picks; -1 on failure.
int listen_loopback_any(int* port);
// Connects to 127.0.0.1:port; -1 on failure.
int connect_loopback(int port);
// Reads until the server closes or deadline_ms passes; *closed tells which.
std::string read_until_closed(int fd, int deadline_ms = 10000, bool* closed = nullptr);
// One request on its own connection (text sent as is); the reply.
std::string request_raw(int port, const std::string& text);
// One request from another thread while this thread polls the server until it is answered.
std::string request_with_polls(int port, const std::string& text);
// One request line run on this thread, as a poll runs one (no socket); the reply.
std::string request_in_process(const std::string& line);
// The same for the request {"id":1,<keys>}, and the error reply it gets for text.
std::string request_keys(const std::string& keys);
// request_keys with the line breaks between the pieces of the reply removed.
std::string request_keys_joined(const std::string& keys);
std::string error_reply(const std::string& text);
// How often part occurs in text.
size_t count_of(const std::string& text, const std::string& part);
// The number after the first "key": of a reply, quoted ("0x..." strings) or
// bare, in C notation; all ones when the key is absent.
unsigned long long reply_field(const std::string& reply, const std::string& key);
// Calls until_true() until it holds or deadline_ms passes; the last result.
bool wait_for(const std::function<bool()>& until_true, int deadline_ms = 10000);
