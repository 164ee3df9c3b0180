// A stand-in for the clamd engine's Socket, against its header: what the
// daemon sends comes from the fuzz input, piece by piece, and what is sent
// is kept for the target to read.
#include "fuzz/stand-in/stand_in_socket.h"

#include "clamdengine/socket.h"

#include <algorithm>
#include <cstring>

namespace {
stand_in::Peer g_peer;
}

namespace stand_in {

Peer &ThePeer()
{
    return g_peer;
}

} // namespace stand_in

WinsockScope::WinsockScope() : error_(0) {}
WinsockScope::~WinsockScope() = default;

void Socket::Close()
{
    socket_ = INVALID_SOCKET;
}

int Socket::Connect(const std::string &, const std::string &, unsigned)
{
    if (g_peer.connectError != 0)
        return g_peer.connectError;
    socket_ = 1;
    return 0;
}

int Socket::SendAll(const char *data, size_t size, unsigned)
{
    if (!IsOpen())
        return WSAECONNRESET;
    if (g_peer.sent.size() + size > g_peer.sendLimit)
    {
        g_peer.sent.append(data, g_peer.sendLimit - std::min(g_peer.sendLimit, g_peer.sent.size()));
        return WSAECONNRESET;
    }
    g_peer.sent.append(data, size);
    return 0;
}

int Socket::Receive(char *data, size_t size, unsigned, size_t &received)
{
    received = 0;
    if (!IsOpen())
        return WSAECONNRESET;
    if (g_peer.next == g_peer.pieces.size())
        return g_peer.endError;
    std::string &piece = g_peer.pieces[g_peer.next];
    if (piece.empty())
    {
        ++g_peer.next;   // an empty piece stands for a wait that timed out
        return WSAETIMEDOUT;
    }
    received = std::min(size, piece.size());
    std::memcpy(data, piece.data(), received);
    piece.erase(0, received);
    if (piece.empty())
        ++g_peer.next;
    return 0;
}

std::string DescribeSocketError(int error, unsigned)
{
    return "error " + std::to_string(error);
}
