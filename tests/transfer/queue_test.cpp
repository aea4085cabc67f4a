// The download queue: set-up once, packed positions, the byte total.
#include "transfer/queue.h"

#include <gtest/gtest.h>

namespace tarnell {
namespace {

TEST(Queue, SetUpOnceWithTheCapacityCapped) {
  DownloadQueue q;
  EXPECT_EQ(q.capacity, 0);
  EXPECT_FALSE(QueueAdd(q, "/n/A.ZIP", 1));  // nothing before set-up
  QueueSetup(q, 3);
  ASSERT_EQ(q.capacity, 3);
  const QueueEntry* storage = q.entries.data();
  QueueSetup(q, 50);
  EXPECT_EQ(q.capacity, 3);
  EXPECT_EQ(q.entries.data(), storage);

  for (int request : {100, 150, 255}) {
    DownloadQueue big;
    QueueSetup(big, request);
    EXPECT_EQ(big.capacity, 99) << request;
    EXPECT_EQ(big.entries.size(), 99u);
  }
  DownloadQueue most;
  QueueSetup(most, 99);
  EXPECT_EQ(most.capacity, 99);
}

TEST(Queue, RemovingMovesLaterEntriesDownWithTheirOutcome) {
  DownloadQueue q;
  QueueSetup(q, 3);
  ASSERT_TRUE(QueueAdd(q, "/n/A", 10));
  ASSERT_TRUE(QueueAdd(q, "/n/B", 20));
  ASSERT_TRUE(QueueAdd(q, "/n/C", 30));
  EXPECT_FALSE(QueueAdd(q, "/n/D", 40));  // full: nothing changes
  EXPECT_EQ(q.count, 3);
  EXPECT_EQ(q.totalBytes, 60);
  q.Entry(2).sentOk = true;
  q.Entry(2).cps = 1234;
  q.Entry(3).cps = 99;

  QueueRemove(q, 0);
  QueueRemove(q, 4);
  EXPECT_EQ(q.count, 3);

  QueueRemove(q, 1);
  ASSERT_EQ(q.count, 2);
  EXPECT_EQ(q.totalBytes, 50);
  EXPECT_EQ(q.Entry(1).path, "/n/B");
  EXPECT_TRUE(q.Entry(1).sentOk);
  EXPECT_EQ(q.Entry(1).cps, 1234u);
  EXPECT_EQ(q.Entry(2).path, "/n/C");
  EXPECT_EQ(q.Entry(2).cps, 99u);
}

TEST(Queue, AnEntryAddedAfterASentOneStartsClear) {
  DownloadQueue q;
  QueueSetup(q, 1);
  ASSERT_TRUE(QueueAdd(q, "/n/LEDG1221.ZIP", 1234567));
  q.Entry(1).sentOk = true;
  q.Entry(1).cps = 3000;
  QueueRemove(q, 1);
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(q.totalBytes, 0);
  // A path is kept whole, however long: it is opened as it stands.
  ASSERT_TRUE(QueueAdd(q, std::string(300, 'x'), 5));
  EXPECT_FALSE(q.Entry(1).sentOk);
  EXPECT_EQ(q.Entry(1).cps, 0u);
  EXPECT_EQ(q.Entry(1).path.size(), 300u);
  EXPECT_EQ(q.totalBytes, 5);
}

// The sweep sees each entry once, in order, even as the ones before it
// leave; what stays keeps its order and the total follows.
TEST(Queue, SweepRemovesWhatArrivedAndKeepsTheRestInOrder) {
  DownloadQueue q;
  QueueSetup(q, 5);
  for (const char* p : {"/n/A", "/n/B", "/n/C", "/n/D", "/n/E"}) QueueAdd(q, p, 10);
  std::string seen;
  QueueSweep(q, [&](const QueueEntry& e) {
    seen += e.path.back();
    return e.path != "/n/C" && e.path != "/n/E";
  });
  EXPECT_EQ(seen, "ABCDE");
  ASSERT_EQ(q.count, 2);
  EXPECT_EQ(q.Entry(1).path, "/n/C");
  EXPECT_EQ(q.Entry(2).path, "/n/E");
  EXPECT_EQ(q.totalBytes, 20);
}

}  // namespace
}  // namespace tarnell
