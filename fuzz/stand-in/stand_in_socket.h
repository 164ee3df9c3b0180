// The daemon at the other end of the stand-in Socket.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stand_in {

// What the daemon sends next: bytes, or (bytes empty) a pause of pauseMs
// on the stand-in clock before the piece after it.
struct Piece
{
    static constexpr ULONGLONG kNever = UINT64_MAX;   // outlasts any wait
    std::string bytes;
    ULONGLONG pauseMs = 0;
};

struct Peer
{
    int connectError = 0;
    std::vector<Piece> pieces;         // each Receive takes from the next
    size_t next = 0;
    int endError = 0;                  // once they are taken: 0, closed
    std::string sent;
    size_t sendLimit = SIZE_MAX;       // sends past it fail
    bool sendsStall = false;           // ... by waiting out their limit
    size_t delivered = 0;              // bytes the receives handed out
    size_t receives = 0;               // Receive calls
};

Peer &ThePeer();

} // namespace stand_in
