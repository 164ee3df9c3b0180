#include "engines/clamd/send_crew.h"

namespace {

// The threads only stream: a chunk's buffer is on the heap.
constexpr SIZE_T kThreadStack = 256 * 1024;

} // namespace

SendCrew::~SendCrew()
{
    // Every hand is idle here (Run waits for its jobs), so each ends at once.
    for (auto &hand : hands_)
    {
        hand->stop = true;
        SetEvent(hand->start.Get());
        WaitForSingleObject(hand->thread.Get(), INFINITE);
    }
}

void SendCrew::RunHere(SendJob &job, StreamBuffer &buffer)
{
    for (OutgoingFile *outgoing : job.files)
    {
        const unsigned limit = job.by ? job.by->LeftMs() : job.limitMs;
        if (limit == 0)
            return;   // the host's wait has run out: the rest stay unsent
        outgoing->outcome = job.session->Send(outgoing->file, outgoing->size, buffer, limit);
    }
}

DWORD WINAPI SendCrew::Work(void *parameter)
{
    Hand &hand = *static_cast<Hand *>(parameter);
    for (;;)
    {
        WaitForSingleObject(hand.start.Get(), INFINITE);
        if (hand.stop)
            return 0;
        RunHere(*hand.job, hand.buffer);
        SetEvent(hand.done.Get());
    }
}

SendCrew::Hand *SendCrew::HandAt(size_t i)
{
    if (i < hands_.size())
        return hands_[i].get();
    if (i != hands_.size())
        return nullptr;
    auto hand = std::make_unique<Hand>();
    hand->start.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    hand->done.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!hand->start || !hand->done)
        return nullptr;
    hand->thread.Reset(CreateThread(nullptr, kThreadStack, Work, hand.get(),
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!hand->thread)
        return nullptr;
    hands_.push_back(std::move(hand));
    return hands_.back().get();
}

void SendCrew::Run(std::vector<SendJob> &jobs, StreamBuffer &buffer)
{
    // Jobs past the crew's size wait for the caller, after the first.
    std::vector<Hand *> given;
    std::vector<SendJob *> left;
    for (size_t i = 1; i < jobs.size(); ++i)
    {
        Hand *hand = given.size() < kMaxSendThreads ? HandAt(given.size()) : nullptr;
        if (!hand)
        {
            left.push_back(&jobs[i]);
            continue;
        }
        hand->job = &jobs[i];
        given.push_back(hand);
        SetEvent(hand->start.Get());
    }
    if (!jobs.empty())
        RunHere(jobs[0], buffer);
    for (SendJob *job : left)
        RunHere(*job, buffer);
    for (Hand *hand : given)
        WaitForSingleObject(hand->done.Get(), INFINITE);
}
