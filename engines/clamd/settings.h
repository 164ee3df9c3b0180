// The clamd engine's settings: the daemons to use and the time limits of
// every wait. One text holds them all, the same whether it comes from the
// registry (written by DllInstall) or from the MORL_CLAMD variable:
//
//   <host>:<port>[,<host>:<port>...][;connect=<ms>][;reply=<ms>][;ahead=<files>]
//     [;connections=<n>][;spread=0|1][;notchecked=report|clean]
//
// A text that names no daemon means 127.0.0.1:3310. An empty or blank
// text, a setting given twice, a host name longer than 253 characters, or
// limits under which start-up could wait longer than kMaxStartUpWaitMs in
// all (every daemon's connect limit, one after the other) are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DaemonAddress
{
    std::string host;   // a name, an IPv4 address or an IPv6 address without brackets
    std::string port;   // decimal, 1 to 65535
};

// "host:port", with brackets around an IPv6 address.
std::string AddressText(const DaemonAddress &address);

struct ClamdSettings
{
    std::vector<DaemonAddress> daemons;
    uint32_t connectTimeoutMs = 2000;    // for each connection attempt
    uint32_t replyTimeoutMs = 120000;    // for each wait to send or to receive
    // Files sent before the host asks for them: enough to keep a daemon's
    // threads busy while one of them scans a large file whose verdict the
    // host waits for (the window moves on only with the host's files).
    // Past 64 the gain is small beside the daemon's queue that each file
    // in flight takes a place in.
    uint32_t readAhead = 64;
    // Sessions with the daemon that the files sent ahead are spread over.
    // The daemon takes in every stream on one thread whichever session it
    // comes on, so one is the default.
    uint32_t connections = 1;
    // The files of one folder go to every daemon of the list that answers,
    // each on sessions of its own; spread=0 keeps one daemon per call.
    bool spread = true;
    // A file without a verdict is reported under the not-checked name;
    // notchecked=clean gives a failure instead, which hosts count as clean.
    bool reportNotChecked = true;
};

constexpr uint32_t kMaxConnectTimeoutMs = 600000;
constexpr uint32_t kMaxReplyTimeoutMs = 3600000;
constexpr uint32_t kMaxReadAhead = 128;
constexpr uint32_t kMaxConnections = 8;
constexpr size_t kMaxDaemons = 64;
constexpr size_t kMaxHostNameBytes = 253;
constexpr uint64_t kMaxStartUpWaitMs = 600000;

// The settings when none are given: 127.0.0.1:3310 and the default limits.
ClamdSettings DefaultSettings();

// The settings text from the wide text it was given as: false, with the
// first character outside printable ASCII named in fault, when it holds
// one (no code page may map a character onto a separator or a digit).
bool NarrowSettings(const std::wstring &wide, std::string &text, std::string &fault);

// False, with what is wrong in fault, when the text is malformed; settings
// are then left as they were.
bool ParseSettings(const std::string &text, ClamdSettings &settings, std::string &fault);
