// COM apartments: each call enters one for itself and leaves the calling
// thread as it found it.
#include "tests/support/library_test.h"

#include <thread>

namespace {

enum class Apartment
{
    None,
    Single,
    Multi,
    Other
};

Apartment CurrentApartment()
{
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return Apartment::None;
    switch (type)
    {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
        return Apartment::Single;
    case APTTYPE_MTA:
        return Apartment::Multi;
    default:
        return Apartment::Other;
    }
}

struct ThreadOutcome
{
    int result = 99;
    Apartment after = Apartment::Other;
    // CoInitializeEx for the multithreaded apartment once the thread has
    // left its own: S_OK when nothing of an apartment was left behind.
    HRESULT reentered = E_UNEXPECTED;
};

// Runs one scan on a new thread that first enters the given apartment (or
// none) and leaves it only after looking at what the call left; then it
// tries to enter another apartment.
ThreadOutcome ScanOnThread(const MorlLibrary &morl, const std::string &dir, Apartment before)
{
    ThreadOutcome outcome;
    std::thread worker([&] {
        HRESULT entered = S_FALSE;
        if (before == Apartment::Single)
            entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        else if (before == Apartment::Multi)
            entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        outcome.result = morl.ScanDirectory(dir.c_str());
        outcome.after = CurrentApartment();
        if (before != Apartment::None && SUCCEEDED(entered))
            CoUninitialize();
        outcome.reentered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(outcome.reentered))
            CoUninitialize();
    });
    worker.join();
    return outcome;
}

} // namespace

class ApartmentTest : public LibraryTest
{
protected:
    ScratchDir dir_;
};

TEST_F(ApartmentTest, ThreadWithoutApartmentHasNoneAfterwards)
{
    ThreadOutcome outcome = ScanOnThread(Morl(), dir_.Path(), Apartment::None);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.after, Apartment::None);
    EXPECT_EQ(outcome.reentered, S_OK);
    EXPECT_EQ(EngineCalls("Create"), std::vector<std::string>{"Create in STA -> 0x00000000"});
}

// CoInitialize answers S_FALSE; the call's CoUninitialize balances it, so
// the thread is still in its apartment after the call, and the test's own
// CoUninitialize takes it out.
TEST_F(ApartmentTest, ThreadInSingleThreadedApartmentKeepsIt)
{
    ThreadOutcome outcome = ScanOnThread(Morl(), dir_.Path(), Apartment::Single);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.after, Apartment::Single);
    EXPECT_EQ(outcome.reentered, S_OK);
}

// CoInitialize fails with RPC_E_CHANGED_MODE; the call goes on in the
// multithreaded apartment and does not leave it.
TEST_F(ApartmentTest, ThreadInMultithreadedApartmentKeepsIt)
{
    ThreadOutcome outcome = ScanOnThread(Morl(), dir_.Path(), Apartment::Multi);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.after, Apartment::Multi);
    EXPECT_EQ(outcome.reentered, S_OK);
    EXPECT_EQ(EngineCalls("Create"), std::vector<std::string>{"Create in MTA -> 0x00000000"});
    EXPECT_EQ(Status(), kVersionLine);
}

// The engine, the scanner last, is released inside the apartment that the
// call entered, before the call leaves it.
TEST_F(ApartmentTest, EngineIsReleasedBeforeTheApartmentIsLeft)
{
    dir_.AddFile("f");
    ThreadOutcome outcome = ScanOnThread(Morl(), dir_.Path(), Apartment::None);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(ScannedPaths().size(), 1u);
    EXPECT_EQ(EngineCalls("Kernel.Release"),
              std::vector<std::string>{"Kernel.Release in STA -> 0"});
    EXPECT_EQ(EngineCalls("Scanner.Release"),
              std::vector<std::string>{"Scanner.Release in STA -> 0"});
    EXPECT_EQ(outcome.after, Apartment::None);
}

TEST_F(ApartmentTest, CallsOnTwoThreadsOneAfterAnother)
{
    dir_.AddFile("v.exe");
    TestEngine_SetVerdict("v.exe", ENGINE_E_INFECTED, "V", S_OK);
    for (int i = 0; i < 2; ++i)
    {
        ThreadOutcome outcome = ScanOnThread(Morl(), dir_.Path(), Apartment::None);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.after, Apartment::None);
        EXPECT_EQ(Status(), std::string(kVersionLine) + "\nv.exe  ***Infects***  V");
    }
    EXPECT_EQ(EngineCalls("Create"), std::vector<std::string>(2, "Create in STA -> 0x00000000"));
    EXPECT_EQ(EngineCalls("Scanner.Release"),
              std::vector<std::string>(2, "Scanner.Release in STA -> 0"));
}
