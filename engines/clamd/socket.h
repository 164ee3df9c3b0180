// A TCP connection that one object owns, with every wait bounded: the
// socket is non-blocking, and each wait for a connection, for room to send
// or for data to receive goes through select with a time limit. Each call
// keeps to the limit it is given as a whole, however the peer trickles.
#pragma once

#include "common/unique_any.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <cstddef>
#include <string>

// A point in time that a series of waits must end by: each wait is given
// what is left, so that the whole keeps to one limit.
class Deadline
{
public:
    explicit Deadline(unsigned limitMs) : limitMs_(limitMs), end_(GetTickCount64() + limitMs) {}
    unsigned LimitMs() const { return limitMs_; }
    unsigned LeftMs() const
    {
        ULONGLONG now = GetTickCount64();
        return now >= end_ ? 0 : static_cast<unsigned>(end_ - now);
    }

private:
    unsigned limitMs_;
    ULONGLONG end_;
};

// Keeps Winsock started while it lives, when it could be started.
class WinsockScope
{
public:
    WinsockScope();
    // What WSAStartup gave: 0 when Winsock is started.
    int Error() const { return error_; }

private:
    static void End(bool started);

    int error_;
    // Held (true) while Winsock is started: its end is WSACleanup.
    UniqueAny<bool, &End> started_;
};

// An open socket, for which INVALID_SOCKET holds nothing.
using UniqueSocket = UniqueAny<SOCKET, &closesocket, static_cast<std::intptr_t>(INVALID_SOCKET)>;

class Socket
{
public:
    bool IsOpen() const { return static_cast<bool>(socket_); }
    void Close();

    // Connects to host:port, trying the host's addresses in turn, within
    // timeoutMs in all (the name's lookup is the system resolver's and
    // keeps to its own limits). Returns 0 or a Winsock error
    // (WSAETIMEDOUT when no address answered in time).
    int Connect(const std::string &host, const std::string &port, unsigned timeoutMs);

    // Sends all of size bytes within timeoutMs in all (0: only what the
    // socket takes at once). Returns 0 or a Winsock error, WSAETIMEDOUT
    // when the peer took too little in time.
    int SendAll(const char *data, size_t size, unsigned timeoutMs);

    // Receives up to size bytes, waiting at most timeoutMs for the first
    // (0: only what has come). Returns 0 with received 0 when the peer
    // closed, or a Winsock error (WSAETIMEDOUT when nothing came in time).
    int Receive(char *data, size_t size, unsigned timeoutMs, size_t &received);

private:
    int ConnectTo(const addrinfo &address, unsigned timeoutMs);

    UniqueSocket socket_;
};

// A short description of a Winsock error for messages.
std::string DescribeSocketError(int error, unsigned timeoutMs);
