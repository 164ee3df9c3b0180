// A TCP connection that one object owns, with every wait bounded: the
// socket is non-blocking, and each wait for a connection, for room to send
// or for data to receive goes through select with a time limit.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <cstddef>
#include <string>

// Keeps Winsock started while it lives.
class WinsockScope
{
public:
    WinsockScope();
    WinsockScope(const WinsockScope &) = delete;
    WinsockScope &operator=(const WinsockScope &) = delete;
    ~WinsockScope();
    int Error() const { return error_; }

private:
    int error_;
};

class Socket
{
public:
    Socket() = default;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket() { Close(); }

    bool IsOpen() const { return socket_ != INVALID_SOCKET; }
    void Close();

    // Connects to host:port within timeoutMs for each of the host's
    // addresses. Returns 0 or a Winsock error (WSAETIMEDOUT when no
    // address answered in time).
    int Connect(const std::string &host, const std::string &port, unsigned timeoutMs);

    // Sends all of size bytes, waiting at most timeoutMs each time the
    // peer takes nothing. Returns 0 or a Winsock error.
    int SendAll(const char *data, size_t size, unsigned timeoutMs);

    // Receives up to size bytes, waiting at most timeoutMs for the first.
    // Returns 0 with received 0 when the peer closed, or a Winsock error.
    int Receive(char *data, size_t size, unsigned timeoutMs, size_t &received);

private:
    int ConnectTo(const addrinfo &address, unsigned timeoutMs);

    SOCKET socket_ = INVALID_SOCKET;
};

// A short description of a Winsock error for messages.
std::string DescribeSocketError(int error, unsigned timeoutMs);
