// The write-protect lock of a holder that ends without giving it back (a thread
// that returns, a process that is killed) goes to the next waiter, instead of
// leaving every store and read of the machine waiting for good.
#include <gtest/gtest.h>

#include <windows.h>

#include "process_support.h"
#include "storage/write_protect_event.h"

namespace quillon {
namespace {

DWORD WINAPI TakeAndReturn(void *lock)
{
    static_cast<CWriteProtectEvent *>(lock)->Acquire(5000);
    return 0;  // ends holding it
}

TEST(WriteLockTakeover, AHolderThatEndsHandsTheLockOn)
{
    CWriteProtectEvent lock;
    ASSERT_TRUE(lock.Make());  // the objects outlive the holder that ends
    {
        CWriteProtectEvent other;  // a second user in this process, on its own thread
        HANDLE t = CreateThread(nullptr, 0, TakeAndReturn, &other, 0, nullptr);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
        CloseHandle(t);
    }
    ASSERT_TRUE(lock.Acquire(5000));
    EXPECT_EQ(1, lock.TakenOver());
    lock.Release();
    ASSERT_TRUE(lock.Acquire(1000));  // given back normally this time
    EXPECT_EQ(1, lock.TakenOver());
    lock.Release();

    // A process killed while holding it.
    const std::string name = test::UniqueName("held");
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    HANDLE holder = test::SpawnWorker("hold " + name);
    ASSERT_NE(nullptr, holder);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 60000));
    EXPECT_FALSE(lock.Acquire(300));  // really held over there
    EXPECT_TRUE(TerminateProcess(holder, 0xDEAD));
    test::FinishWorker(holder, 30000);
    ASSERT_TRUE(lock.Acquire(10000));
    EXPECT_EQ(2, lock.TakenOver());
    lock.Release();
    ASSERT_TRUE(lock.Acquire(1000));
    lock.Release();
    CloseHandle(held);
}

DWORD WINAPI TakeOwnerOnly(void *)
{
    HANDLE owner = OpenMutexA(SYNCHRONIZE, FALSE, kWriteOwnerName);
    if (owner != nullptr)
        WaitForSingleObject(owner, 5000);
    return 0;  // ends holding the mutex alone, as a holder ended between giving back the event and the mutex
}

TEST(WriteLockTakeover, AHolderThatEndsAfterGivingBackTheEventHandsTheLockOnWithTheEventTaken)
{
    CWriteProtectEvent lock;
    ASSERT_TRUE(lock.Make());
    HANDLE t = CreateThread(nullptr, 0, TakeOwnerOnly, nullptr, 0, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
    CloseHandle(t);
    ASSERT_TRUE(lock.Acquire(5000));
    EXPECT_EQ(1, lock.TakenOver());
    // Held: a holder that takes the event alone must not get it meanwhile.
    HANDLE event = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kWriteEventName);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
    lock.Release();
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(event, 0)) << "given back";
    SetEvent(event);
    CloseHandle(event);
    ASSERT_TRUE(lock.Acquire(1000));
    EXPECT_EQ(1, lock.TakenOver());
    lock.Release();
}

}  // namespace
}  // namespace quillon
