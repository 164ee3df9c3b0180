// The daemon at the other end of the stand-in Socket.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace stand_in {

struct Peer
{
    int connectError = 0;
    std::vector<std::string> pieces;   // each Receive takes from the next
    size_t next = 0;
    int endError = 0;                  // once they are taken: 0, closed
    std::string sent;
    size_t sendLimit = SIZE_MAX;       // sends past it fail
};

Peer &ThePeer();

} // namespace stand_in
