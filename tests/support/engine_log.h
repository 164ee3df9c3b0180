// Reading and setting up the test engine from a test.
#pragma once

#include "tests/stand-ins/engine/test_engine.h"

#include <functional>
#include <string>
#include <vector>

// The engine's log, a call an element.
std::vector<std::string> EngineCalls();
// Only the calls that begin with prefix, such as "Kernel.".
std::vector<std::string> EngineCalls(const std::string &prefix);
// The paths that ScanFile was given, in order.
std::vector<std::string> ScannedPaths();
// Changes the engine's settings through the given edit.
void ConfigureEngine(const std::function<void(TestEngineSettings &)> &edit);
