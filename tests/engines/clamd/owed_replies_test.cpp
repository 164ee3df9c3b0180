// What a session is owed, on its own: every order of sending, abandoning,
// answering and claiming keeps the counts that the read-ahead's bounds
// rest on, and a reply counts only for a command owed one, once.
#include "engines/clamd/owed_replies.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Answer = OwedReplies::Answer;

// A command whose reply is still to come counts in owed; unless abandoned, it also counts in
// wanted, with its size in wantedBytes. Once its reply is kept it leaves all three, and the
// reply's length counts in heldBytes until it is claimed, abandoned or cleared.
struct Counts
{
    size_t owed;
    size_t wanted;
    LONGLONG wantedBytes;
    size_t heldBytes;
};

// The step's name goes into each message, since one loop runs all the cases and the line alone
// would not tell which failed.
void ExpectCounts(const OwedReplies &owed, const Counts &counts, const std::string &step)
{
    EXPECT_TRUE(owed.Consistent()) << step;
    EXPECT_EQ(owed.Owed(), counts.owed) << step;
    EXPECT_EQ(owed.Wanted(), counts.wanted) << step;
    EXPECT_EQ(owed.WantedBytes(), counts.wantedBytes) << step;
    EXPECT_EQ(owed.HeldBytes(), counts.heldBytes) << step;
}

// One step of a session's life, and the counts after it.
struct Step
{
    enum Kind
    {
        Send,      // id with bytes
        Reply,     // a reply to id of text, answered as answer
        Abandon,   // id
        Claim,     // id: kept (answer Kept, with text) or not
        Clear,
    } kind;
    unsigned id;
    LONGLONG bytes;
    // Fed in by a Reply step, but expected back by a Claim step.
    std::string text;
    // Read for Reply and Claim only; in the other steps K just fills the place. A Claim step
    // expects success for K and a refusal for anything else.
    Answer answer;
    Counts after;
};

struct Case
{
    const char *name;
    std::vector<Step> steps;
};

const Answer K = Answer::Kept, D = Answer::Dropped, N = Answer::NotOwed;

// The braces hold owed, wanted, wantedBytes and heldBytes. In the first case the reply to 3 takes
// its 50 bytes off 150 and adds the 5 characters of "3: OK" to the held bytes; the claim brings
// those back to 0. In the case of a number sent twice, the second send's 70 bytes change nothing,
// whether the first is still owed or its reply is already held.
const Case kCases[] = {
    {"answered, then claimed",
     {{Step::Send, 2, 100, "", K, {1, 1, 100, 0}},
      {Step::Send, 3, 50, "", K, {2, 2, 150, 0}},
      {Step::Reply, 3, 0, "3: OK", K, {1, 1, 100, 5}},
      {Step::Claim, 3, 0, "3: OK", K, {1, 1, 100, 0}},
      {Step::Claim, 3, 0, "", N, {1, 1, 100, 0}}}},
    {"abandoned before its reply: dropped as it comes",
     {{Step::Send, 2, 100, "", K, {1, 1, 100, 0}},
      {Step::Abandon, 2, 0, "", K, {1, 0, 0, 0}},
      {Step::Abandon, 2, 0, "", K, {1, 0, 0, 0}},
      {Step::Reply, 2, 0, "2: OK", D, {0, 0, 0, 0}},
      {Step::Claim, 2, 0, "", N, {0, 0, 0, 0}}}},
    {"abandoned after its reply: the kept reply goes",
     {{Step::Send, 2, 100, "", K, {1, 1, 100, 0}},
      {Step::Reply, 2, 0, "2: OK", K, {0, 0, 0, 5}},
      {Step::Abandon, 2, 0, "", K, {0, 0, 0, 0}},
      {Step::Claim, 2, 0, "", N, {0, 0, 0, 0}}}},
    {"a second reply, and one to a command never sent, answer nothing",
     {{Step::Send, 2, 100, "", K, {1, 1, 100, 0}},
      {Step::Reply, 2, 0, "2: OK", K, {0, 0, 0, 5}},
      {Step::Reply, 2, 0, "2: Eicar FOUND", N, {0, 0, 0, 5}},
      {Step::Reply, 9, 0, "9: OK", N, {0, 0, 0, 5}},
      {Step::Claim, 2, 0, "2: OK", K, {0, 0, 0, 0}}}},
    {"a number sent twice is owed once",
     {{Step::Send, 2, 100, "", K, {1, 1, 100, 0}},
      {Step::Send, 2, 70, "", K, {1, 1, 100, 0}},
      {Step::Reply, 2, 0, "2: OK", K, {0, 0, 0, 5}},
      {Step::Send, 2, 70, "", K, {0, 0, 0, 5}}}},
    {"a new opening owes nothing of the one before",
     {{Step::Send, 2, 100, "", K, {1, 1, 100, 0}},
      {Step::Send, 3, 10, "", K, {2, 2, 110, 0}},
      {Step::Abandon, 3, 0, "", K, {2, 1, 100, 0}},
      {Step::Reply, 2, 0, "2: OK", K, {1, 0, 0, 5}},
      {Step::Clear, 0, 0, "", K, {0, 0, 0, 0}},
      {Step::Reply, 3, 0, "3: OK", N, {0, 0, 0, 0}},
      {Step::Send, 2, 7, "", K, {1, 1, 7, 0}}}},
};

TEST(OwedRepliesTest, EveryOrderKeepsTheCountsAndEachReplyToItsCommand)
{
    for (const Case &c : kCases)
    {
        OwedReplies owed;
        // Steps build on each other within a case, so their order matters; only the next case
        // starts with a fresh object.
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step &step = c.steps[i];
            const std::string where = std::string(c.name) + ", step " + std::to_string(i + 1);
            switch (step.kind)
            {
            case Step::Send:
                owed.Sent(step.id, step.bytes);
                break;
            case Step::Reply:
                EXPECT_EQ(owed.Answered(step.id, step.text), step.answer) << where;
                break;
            case Step::Abandon:
                owed.Abandon(step.id);
                // Must hold as well for a command abandoned twice or already answered, as the
                // second and third cases have it.
                EXPECT_FALSE(owed.IsWanted(step.id)) << where;
                break;
            case Step::Claim:
            {
                std::string text;
                // A refused claim has its text checked too, so it cannot pass while handing out a
                // reply.
                EXPECT_EQ(owed.Claim(step.id, text), step.answer == K) << where;
                EXPECT_EQ(text, step.text) << where;
                break;
            }
            case Step::Clear:
                owed.Clear();
                break;
            }
            // Checked after each step, because a right answer can still leave a wrong sum behind.
            ExpectCounts(owed, step.after, where);
        }
    }
}

} // namespace
