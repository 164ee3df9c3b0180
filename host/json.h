// JSON for --json: one object a line, its texts in UTF-8.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A JSON string, quotes included: '"', '\' and control characters escaped.
std::string JsonString(const std::wstring &text);

// One object of string members, in the order given.
std::string JsonObject(const std::vector<std::pair<const char *, std::wstring>> &members);
