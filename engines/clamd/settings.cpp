#include "engines/clamd/settings.h"
#include "common/printable.h"

namespace {

const char kDefaultHost[] = "127.0.0.1";
const char kDefaultPort[] = "3310";

std::string Trim(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;)
    {
        size_t end = text.find(separator, start);
        pieces.push_back(Trim(text.substr(start, end - start)));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

// A piece of the text fit for a message: printable, and short.
std::string Quote(const std::string &text)
{
    return "'" + PrintableExcerpt(text, 60) + "'";
}

bool IsDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A decimal number from min to max, of at most ten digits (leading zeros
// included), without sign or blanks: ten digits fit in 64 bits whatever
// they are, so no number wraps round to a small one.
bool ParseNumber(const std::string &text, uint32_t max, uint32_t &value, uint32_t min = 1)
{
    if (!IsDigits(text) || text.size() > 10)
        return false;
    uint64_t number = 0;
    for (char c : text)
        number = number * 10 + static_cast<unsigned>(c - '0');
    if (number < min || number > max)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

bool IsHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

bool IsIpv6Character(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') ||
           c == ':' || c == '.';
}

bool HostFits(const std::string &host, std::string &fault)
{
    if (host.size() <= kMaxHostNameBytes)
        return true;
    fault = "a host name of " + std::to_string(host.size()) + " characters (at most " +
            std::to_string(kMaxHostNameBytes) + ")";
    return false;
}

bool ParseAddress(const std::string &text, DaemonAddress &address, std::string &fault)
{
    size_t colon;
    if (!text.empty() && text[0] == '[')
    {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
        {
            fault = Quote(text) + " is not [<IPv6 address>]:<port>";
            return false;
        }
        address.host = text.substr(1, close - 1);
        colon = close + 1;
        if (!HostFits(address.host, fault))
            return false;
        for (char c : address.host)
            if (!IsIpv6Character(c))
            {
                fault = Quote(address.host) + " is not an IPv6 address";
                return false;
            }
    }
    else
    {
        colon = text.rfind(':');
        if (colon == std::string::npos)
        {
            fault = Quote(text) + " is not <host>:<port>";
            return false;
        }
        address.host = text.substr(0, colon);
        if (!HostFits(address.host, fault))
            return false;
        for (char c : address.host)
            if (!IsHostCharacter(c))
            {
                fault = Quote(address.host) + " is not a host name or address";
                return false;
            }
    }
    address.port = text.substr(colon + 1);
    uint32_t port;
    if (address.host.empty())
    {
        fault = Quote(text) + " names no host";
        return false;
    }
    if (!ParseNumber(address.port, 65535, port))
    {
        fault = "port " + Quote(address.port) + " is not a number from 1 to 65535";
        return false;
    }
    return true;
}

bool ParseLimit(const std::string &piece, ClamdSettings &settings, std::string &fault)
{
    size_t equals = piece.find('=');
    std::string name = Trim(piece.substr(0, equals));
    std::string value = equals == std::string::npos ? "" : Trim(piece.substr(equals + 1));
    if (name == "ahead")
    {
        // 0 is allowed here: no file is sent before the host asks.
        uint32_t files = 0;
        if (equals != std::string::npos && ParseNumber(value, kMaxReadAhead, files, 0))
        {
            settings.readAhead = files;
            return true;
        }
        fault = "ahead must be a number of files from 0 to " + std::to_string(kMaxReadAhead);
        return false;
    }
    if (name == "connections")
    {
        if (equals == std::string::npos ||
            !ParseNumber(value, kMaxConnections, settings.connections))
        {
            fault = "connections must be a number from 1 to " + std::to_string(kMaxConnections);
            return false;
        }
        return true;
    }
    if (name == "spread")
    {
        if (value != "0" && value != "1")
        {
            fault = "spread must be 0 or 1";
            return false;
        }
        settings.spread = value == "1";
        return true;
    }
    if (name == "notchecked")
    {
        if (value != "report" && value != "clean")
        {
            fault = "notchecked must be report or clean";
            return false;
        }
        settings.reportNotChecked = value == "report";
        return true;
    }
    uint32_t *target = nullptr;
    uint32_t max = 0;
    if (name == "connect")
    {
        target = &settings.connectTimeoutMs;
        max = kMaxConnectTimeoutMs;
    }
    else if (name == "reply")
    {
        target = &settings.replyTimeoutMs;
        max = kMaxReplyTimeoutMs;
    }
    else
    {
        fault = "unknown setting " + Quote(name) +
                " (connect=<ms>, reply=<ms>, ahead=<files>, connections=<n>, spread=0|1 or "
                "notchecked=report|clean)";
        return false;
    }
    if (equals == std::string::npos || !ParseNumber(value, max, *target))
    {
        fault = name + " must be a time in milliseconds from 1 to " + std::to_string(max);
        return false;
    }
    return true;
}

} // namespace

bool NarrowSettings(const std::wstring &wide, std::string &text, std::string &fault)
{
    text.clear();
    for (size_t i = 0; i < wide.size(); ++i)
    {
        const unsigned long c = static_cast<unsigned long>(wide[i]) & 0xFFFFul;
        if (!IsPrintableAscii(c))
        {
            char code[8];
            const char digits[] = "0123456789ABCDEF";
            for (int d = 0; d < 4; ++d)
                code[d] = digits[(c >> (12 - 4 * d)) & 0xF];
            code[4] = '\0';
            fault = "character " + std::to_string(i + 1) + " (U+" + code +
                    ") is not printable ASCII";
            text.clear();
            return false;
        }
        text += static_cast<char>(c);
    }
    return true;
}

std::string AddressText(const DaemonAddress &address)
{
    if (address.host.find(':') != std::string::npos)
        return "[" + address.host + "]:" + address.port;
    return address.host + ":" + address.port;
}

ClamdSettings DefaultSettings()
{
    ClamdSettings settings;
    settings.daemons.push_back({kDefaultHost, kDefaultPort});
    return settings;
}

bool ParseSettings(const std::string &text, ClamdSettings &settings, std::string &fault)
{
    if (Trim(text).empty())
    {
        fault = "the text is empty (it must name a daemon or a setting)";
        return false;
    }
    ClamdSettings parsed;
    std::vector<std::string> pieces = Split(text, ';');
    if (!pieces[0].empty())
    {
        for (const std::string &piece : Split(pieces[0], ','))
        {
            DaemonAddress address;
            if (!ParseAddress(piece, address, fault))
                return false;
            if (parsed.daemons.size() == kMaxDaemons)
            {
                fault = "more than " + std::to_string(kMaxDaemons) + " daemons";
                return false;
            }
            parsed.daemons.push_back(address);
        }
    }
    std::vector<std::string> given;
    for (size_t i = 1; i < pieces.size(); ++i)
    {
        if (pieces[i].empty())
            continue;
        if (!ParseLimit(pieces[i], parsed, fault))
            return false;
        std::string name = Trim(pieces[i].substr(0, pieces[i].find('=')));
        for (const std::string &before : given)
            if (before == name)
            {
                fault = name + " is given twice";
                return false;
            }
        given.push_back(name);
    }
    if (parsed.daemons.empty())
        parsed.daemons.push_back({kDefaultHost, kDefaultPort});
    const uint64_t worst = parsed.daemons.size() * uint64_t{parsed.connectTimeoutMs};
    if (worst > kMaxStartUpWaitMs)
    {
        fault = std::to_string(parsed.daemons.size()) + " daemons with connect=" +
                std::to_string(parsed.connectTimeoutMs) + " could keep start-up waiting " +
                std::to_string(worst) + " ms (at most " + std::to_string(kMaxStartUpWaitMs) + ")";
        return false;
    }
    settings = parsed;
    return true;
}
