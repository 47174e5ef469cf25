// Thread message queues: posting, the quit message, peeking.
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// The worker's loop ends on the quit message, after the user message posted ahead of it has been
// counted.
TEST(MessageQueue, QuitReachesAThreadWaitingInGetMessage) {
  std::promise<plat::ThreadId> ready;
  std::atomic<int> user_messages{0};
  plat::Message last;
  std::thread worker([&] {
    // The queue has to exist before the id is handed out; otherwise the main thread could post too
    // early and the message would be dropped.
    plat::CreateMessageQueue();
    ready.set_value(plat::CurrentThreadId());
    plat::Message m;
    while (plat::GetMessage(&m)) user_messages += (m.message == plat::kUserMessage + 1);
    // GetMessage returns false for the quit message but still fills it in, so it can be kept here.
    last = m;
  });
  const plat::ThreadId id = ready.get_future().get();
  EXPECT_NE(id, plat::CurrentThreadId());
  EXPECT_TRUE(plat::PostThreadMessage(id, plat::kUserMessage + 1, 7, -3));
  EXPECT_TRUE(plat::PostThreadMessage(id, plat::kQuitMessage, 0, 0));
  // Joining comes before the checks because `last` is a plain variable written by the worker.
  worker.join();
  EXPECT_EQ(user_messages.load(), 1);
  EXPECT_EQ(last.message, plat::kQuitMessage);
  // The queue went away with the thread.
  EXPECT_FALSE(plat::PostThreadMessage(id, plat::kQuitMessage));
}

TEST(MessageQueue, PostToAThreadWithoutQueueIsDropped) {
  std::promise<plat::ThreadId> ready;
  std::promise<void> done;
  std::thread plain([&] {
    ready.set_value(plat::CurrentThreadId());
    // Keeps the thread alive during the post, so the refusal is due to the absent queue and not to
    // a finished thread.
    done.get_future().wait();
  });
  EXPECT_FALSE(plat::PostThreadMessage(ready.get_future().get(), plat::kUserMessage));
  done.set_value();
  plain.join();
}

TEST(MessageQueue, PeekWithAndWithoutRemoval) {
  // Tests may share this thread, so a queue left by an earlier one is removed first.
  plat::DestroyMessageQueue();
  plat::Message m;
  EXPECT_FALSE(plat::PeekMessage(&m, true));  // no queue yet
  plat::CreateMessageQueue();
  plat::CreateMessageQueue();  // idempotent: nothing lost
  EXPECT_FALSE(plat::WaitMessage(0));
  ASSERT_TRUE(plat::PostThreadMessage(plat::CurrentThreadId(), plat::kUserMessage, 1, 10));
  ASSERT_TRUE(plat::PostThreadMessage(plat::CurrentThreadId(), plat::kUserMessage, 2, 20));
  // -1 sets no time limit; with two messages queued it returns without blocking.
  EXPECT_TRUE(plat::WaitMessage(-1));
  // Without removal the message stays at the head, so the next peek sees wparam 1 again.
  ASSERT_TRUE(plat::PeekMessage(&m, false));
  EXPECT_EQ(m.wparam, 1u);
  ASSERT_TRUE(plat::PeekMessage(&m, true));
  EXPECT_EQ(m.wparam, 1u);
  ASSERT_TRUE(plat::PeekMessage(&m, true));
  EXPECT_EQ(m.wparam, 2u);
  EXPECT_EQ(m.lparam, 20);
  EXPECT_FALSE(plat::PeekMessage(&m, true));
  plat::DestroyMessageQueue();
  EXPECT_FALSE(plat::PostThreadMessage(plat::CurrentThreadId(), plat::kUserMessage));
}

TEST(MessageQueue, WaitMessageWakesOnPostFromAnotherThread) {
  plat::CreateMessageQueue();
  // Taken here because CurrentThreadId inside the lambda would name the poster instead.
  const plat::ThreadId me = plat::CurrentThreadId();
  std::thread poster([me] { plat::PostThreadMessage(me, plat::kUserMessage); });
  EXPECT_TRUE(plat::WaitMessage(30000));  // generous: only the wake-up matters
  poster.join();
  plat::Message m;
  EXPECT_TRUE(plat::GetMessage(&m));
  EXPECT_EQ(m.message, plat::kUserMessage);
  plat::DestroyMessageQueue();
}

}  // namespace
