// What clamd's replies in a session mean. In a session every reply reads
// "<id>: <text>", where id counts the session's commands from 1; a reply
// to INSTREAM reads "stream: OK", "stream: <name> FOUND" or "<text> ERROR".
// A session left idle past the daemon's ReadTimeout is ended with
// "COMMAND READ TIMED OUT" and no id.
#pragma once

#include <cstddef>
#include <string>

enum class ReplyKind
{
    Clean,          // stream: OK
    Infected,       // stream: <name> FOUND; text is the name, cleaned (CleanInfectionName)
    Failed,         // <text> ERROR; text is the daemon's message, cleaned likewise
    SizeLimit,      // the stream passed StreamMaxLength; the daemon closes the session
    LimitsExceeded, // stream: Heuristics.Limits.Exceeded... FOUND: not scanned whole
    SessionEnded,   // the daemon ended the idle session
    Unexpected,     // a reply of another command, or nothing clamd says
};

struct ScanReply
{
    ReplyKind kind = ReplyKind::Unexpected;
    std::string text;
};

// reply is one reply without its terminating zero or line feed; id is the
// number of the command that it should answer.
ScanReply ParseScanReply(const std::string &reply, unsigned id);

// The number of the command that a reply answers: the decimal number
// before its ": ", or 0 when it has none (commands count from 1).
unsigned ReplyId(const std::string &reply);

// The text of a reply to the command numbered id, or false when the reply
// answers another command or has no id.
bool StripReplyId(const std::string &reply, unsigned id, std::string &text);

// The longest infection name passed on; a longer one is cut to this.
constexpr size_t kMaxInfectionNameBytes = 256;

// A daemon's text made fit for a report line and a terminal: every byte
// outside printable ASCII becomes '?', as do the stars of the report's
// separator "***Infects***" wherever it appears, and the text is cut to
// kMaxInfectionNameBytes.
std::string CleanInfectionName(const std::string &name);
