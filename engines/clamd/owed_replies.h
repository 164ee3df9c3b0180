// What one session with a daemon is owed: each command sent and not yet
// answered (its stream's size, and whether its reply is still wanted), and
// the replies that came before anyone waited for them. Sending records a
// command here, reading takes a reply against it, so a reply counts only
// for a command that is owed one, once. A reply to an abandoned command is
// dropped as it comes; one that is wanted is kept until it is claimed.
//
// Invariants (Consistent, checked after every change in debug builds): a
// command is owed or has a kept reply, never both; the wanted bytes are
// the sizes of the owed commands not abandoned; the held bytes are the
// lengths of the kept replies.
#pragma once

#include <windows.h>
#include <cstddef>
#include <map>
#include <string>

class OwedReplies
{
public:
    // Nothing is owed or kept: a new opening of the session.
    void Clear();

    // Command id went out with a stream of bytes; its reply is wanted.
    void Sent(unsigned id, LONGLONG bytes);

    enum class Answer
    {
        Kept,      // wanted: kept until Claim
        Dropped,   // abandoned before it came
        NotOwed,   // no reply is owed to id (never sent, or answered already)
    };
    // A reply to command id came.
    Answer Answered(unsigned id, const std::string &reply);

    // The reply to command id is of no more use: dropped if kept, else
    // dropped when it comes.
    void Abandon(unsigned id);

    // Hands over the kept reply to id: false when none is kept.
    bool Claim(unsigned id, std::string &reply);

    bool IsOwed(unsigned id) const { return owed_.count(id) != 0; }
    bool IsWanted(unsigned id) const;
    bool HasReply(unsigned id) const { return replies_.count(id) != 0; }
    // The kept reply to id, left kept, or nullptr.
    const std::string *Kept(unsigned id) const;
    // Commands owed a reply, wanted or abandoned.
    size_t Owed() const { return owed_.size(); }
    // Commands owed a reply that is still wanted, and their streams' bytes.
    size_t Wanted() const { return owed_.size() - abandoned_; }
    LONGLONG WantedBytes() const { return wantedBytes_; }
    // The bytes of the kept replies.
    size_t HeldBytes() const { return heldBytes_; }

    // Whether the invariants hold (walks everything: for checks and tests).
    bool Consistent() const;

private:
    struct Command
    {
        LONGLONG bytes = 0;
        bool abandoned = false;
    };
    std::map<unsigned, Command> owed_;
    std::map<unsigned, std::string> replies_;
    size_t abandoned_ = 0;
    LONGLONG wantedBytes_ = 0;
    size_t heldBytes_ = 0;
};
