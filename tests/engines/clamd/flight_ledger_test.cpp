// The bookkeeping of the files sent ahead, on its own: sessions that end
// and are opened again, in every order and at every point of a walk,
// never let a file take a reply owed on another opening of its session.
#include "engines/clamd/flight_ledger.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr size_t kSessions = 3;

// A walk of files sent ahead round robin over the sessions, each session
// numbering its commands from 2, as clamd does after zVERSION.
struct Walk
{
    struct File
    {
        std::string path;
        size_t session;
        unsigned id;
        unsigned opening;   // which opening of its session carried it
    };

    Walk() : ledger(kSessions), nextId(kSessions, 2), openings(kSessions, 1)
    {
        for (size_t s = 0; s < kSessions; ++s)
            ledger.Opened(s);
    }

    void Send(size_t session)
    {
        const size_t n = files.size();
        files.push_back({"C:\\dir\\file" + std::to_string(n), session, nextId[session]++,
                         openings[session]});
        FolderEntry entry{files.back().path, ""};
        ledger.Add(entry, StampOf(n), ledger.TicketFor(session, files.back().id));
    }

    // The session ended and is opened again: its numbers start afresh.
    void Reopen(size_t session)
    {
        ledger.Opened(session);
        nextId[session] = 2;
        ++openings[session];
    }

    static FileStamp StampOf(size_t n)
    {
        FileStamp stamp;
        stamp.index = static_cast<LONGLONG>(n) + 1;
        stamp.size = 100;
        return stamp;
    }

    FlightLedger ledger;
    std::vector<unsigned> nextId;
    std::vector<unsigned> openings;
    std::vector<File> files;
};

} // namespace

TEST(FlightLedgerTest, FilesOfASessionOpenedAgainAreSentAgainInEveryOrder)
{
    std::vector<size_t> order = {0, 1, 2};
    int walks = 0;
    do
    {
        // Each session of the order ends after the host has taken
        // `taken` files, one after the other, or all at that point.
        for (size_t taken = 0; taken <= 6; taken += 3)
            for (bool together : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << "order " << order[0] << order[1] << order[2]
                                                  << ", after " << taken
                                                  << (together ? ", together" : ", one by one"));
                ++walks;
                Walk walk;
                for (int i = 0; i < 9; ++i)
                    walk.Send(static_cast<size_t>(i) % kSessions);
                size_t next = 0;
                auto take = [&](size_t n) {
                    const Walk::File &file = walk.files[n];
                    FlightLedger::Claim claim = walk.ledger.Take(file.path, Walk::StampOf(n));
                    EXPECT_TRUE(claim.listed) << file.path;
                    EXPECT_TRUE(claim.unwanted.empty()) << file.path;
                    const bool current = file.opening == walk.openings[file.session];
                    EXPECT_EQ(claim.owed, current) << file.path;
                    if (claim.owed)
                    {
                        EXPECT_EQ(claim.ticket.session, file.session) << file.path;
                        EXPECT_EQ(claim.ticket.id, file.id) << file.path;
                        EXPECT_TRUE(walk.ledger.Current(claim.ticket)) << file.path;
                    }
                };
                for (; next < taken; ++next)
                    take(next);
                for (size_t s : order)
                {
                    walk.Reopen(s);
                    // Files sent on the new opening reuse the old numbers.
                    walk.Send(s);
                    if (!together && next < walk.files.size())
                        take(next++);
                }
                while (next < walk.files.size())
                    take(next++);
                EXPECT_TRUE(walk.ledger.Empty());
            }
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(walks, 6 * 3 * 2);
}

TEST(FlightLedgerTest, FilesPassedOverOrChangedGiveUpOnlyCurrentTickets)
{
    Walk walk;
    for (int i = 0; i < 6; ++i)
        walk.Send(static_cast<size_t>(i) % kSessions);
    walk.Reopen(1);   // files 1 and 4 are owed nothing any more

    // The host skips files 0 to 2 (gone): only 0's and 2's replies are to be dropped.
    FlightLedger::Claim claim = walk.ledger.Take(walk.files[3].path, Walk::StampOf(3));
    ASSERT_TRUE(claim.listed && claim.owed);
    EXPECT_EQ(claim.ticket.session, 0u);
    EXPECT_EQ(claim.ticket.id, 3u);
    ASSERT_EQ(claim.unwanted.size(), 2u);
    EXPECT_EQ(claim.unwanted[0].session, 0u);
    EXPECT_EQ(claim.unwanted[1].session, 2u);

    // File 5 changed since it went: its reply goes, it is sent again.
    FileStamp changed = Walk::StampOf(5);
    changed.changed = 1;
    claim = walk.ledger.Take(walk.files[5].path, changed);
    EXPECT_TRUE(claim.listed);
    EXPECT_FALSE(claim.owed);
    ASSERT_EQ(claim.unwanted.size(), 1u);   // 4 was on the opening that ended
    EXPECT_EQ(claim.unwanted[0].session, 2u);
    EXPECT_EQ(claim.unwanted[0].id, 3u);

    // A file that was never ahead: the listings parted, nothing is taken.
    walk.Send(0);
    claim = walk.ledger.Take("C:\\dir\\other", Walk::StampOf(99));
    EXPECT_FALSE(claim.listed);
    EXPECT_EQ(walk.ledger.Size(), 1u);
    EXPECT_EQ(walk.ledger.Clear().size(), 1u);
}

TEST(FlightLedgerTest, TheSizeOfARefusedFileIsKnownOnlyOnItsOwnOpening)
{
    Walk walk;
    walk.Send(0);
    walk.Send(1);
    const Ticket first = walk.ledger.TicketFor(0, 2);
    EXPECT_EQ(walk.ledger.SizeOf(first), 100);
    walk.Reopen(0);
    EXPECT_FALSE(walk.ledger.Current(first));
    EXPECT_EQ(walk.ledger.SizeOf(walk.ledger.TicketFor(0, 2)), 0);
    EXPECT_EQ(walk.ledger.SizeOf(walk.ledger.TicketFor(1, 2)), 100);
}
