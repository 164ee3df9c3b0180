// What --version shows of the engine beyond its version line: the server
// DLL registered for the engine's class, and the signature set that the
// reference engine would load.
#pragma once

#include <string>

// The registered server's path; empty when the class is not registered.
std::wstring RegisteredEngineServer();

// The server's own description of its signature set (its export
// DescribeSignatures); empty for an engine without one.
std::wstring EngineSignatures(const std::wstring &server);
