// Reads a file from where it stands in pieces, the next piece read on a
// thread of its own while the caller matches this one, so that reading
// and matching overlap. The thread lives for one file: made here, ended
// and waited for before this returns.
#pragma once

#include <windows.h>
#include <cstdint>

class PieceConsumer
{
public:
    // Takes the next piece of the file; true stops the reading.
    virtual bool Consume(const uint8_t *piece, DWORD size) = 0;

protected:
    ~PieceConsumer() = default;
};

// S_OK: the whole file was read (or the consumer stopped it); the failure
// of a read, the pieces before it consumed; or E_PENDING when no thread
// could be made, before anything was read: the caller reads it itself.
// Each buffer holds pieceSize bytes.
HRESULT ReadAhead(HANDLE file, uint8_t *first, uint8_t *second, DWORD pieceSize,
                  PieceConsumer &consumer);
