// The text buffers: the empty, inline and heap states, the 256-step growth, the
// formatting and cutting operations, and who frees a block after a move.
#include "support/StringBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/AllocTable.h"
#include "tests/common/Seams.h"
#include "tests/common/TestAllocator.h"

namespace {

using test::TestAllocator;

// An empty buffer points at the shared g_emptyStringA, not at null, so c_str() reads as "" even
// with a capacity of zero. The last check watches that shared array: a character written through
// one empty buffer would show up in every other one.
void ExpectEmptyState(const CStringBufferA& b) {
  EXPECT_EQ(b.data, g_emptyStringA);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(g_emptyStringA[0], 0);
}

TEST(StringBuffer, NewBuffersAreEmptyAndAllocateNothing) {
  TestAllocator allocator;
  size_t mallocs = 0;
  size_t frees = 0;
  {
    allocator.Arm();
    CStringBufferA a;
    TStringBufferA<260> t;
    a.Clear(true);
    a.Clear(false);
    t.Clear(true);
    t.Clear(false);
    // Both counts are read before the checks start, so nothing the checks do can add to them.
    allocator.Disarm();
    mallocs = allocator.Requests();
    frees = allocator.Frees();
    ExpectEmptyState(a);
    ExpectEmptyState(t);
    // The inline array starts zeroed.
    for (char c : t.inlineBuffer) {
      // An ASSERT ends the test at the first byte that is not zero, where an EXPECT could report
      // up to 260 failures.
      ASSERT_EQ(c, 0);
    }
  }
  EXPECT_EQ(mallocs, 0u);
  EXPECT_EQ(frees, 0u);
}

TEST(StringBuffer, ReserveRoundsUpTo256AndNeverShrinks) {
  struct Step {
    uint32_t n;
    uint32_t capacity;
    bool allocates;
  };
  // The steps run in order on one buffer, each starting from the capacity the last one left. 257
  // does not fit 256 and rounds up to 512; 100 and 512 then fit as they are; 513 takes 768, and
  // the final 1 leaves it there. A request for 0 on a new buffer takes no block at all.
  const std::vector<Step> steps = {
      {0, 0, false},   {1, 256, true},   {256, 256, false}, {257, 512, true},
      {100, 512, false}, {512, 512, false}, {513, 768, true}, {1, 768, false},
  };
  TestAllocator allocator;
  CStringBufferA b;
  bool hasText = false;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.n);
    char* before = b.data;
    // The count has to start over at each Arm: the second and third growth are expected to show 1
    // request too, not a running total.
    allocator.Arm();
    b.Reserve(s.n);
    allocator.Disarm();
    size_t taken = allocator.Requests();
    EXPECT_EQ(b.capacity, s.capacity);
    EXPECT_EQ(taken, s.allocates ? 1u : 0u);
    if (!s.allocates) {
      EXPECT_EQ(b.data, before);
    }
    // The first step leaves the buffer without a block, so neither branch runs. The second step
    // brings the first block, which is checked as empty and then given its text; from there on
    // each step checks that the text survived. The 8 bytes of "keep me" fit in 256, so the Assign
    // does not disturb the capacities in the table.
    if (hasText) {
      EXPECT_STREQ(b.c_str(), "keep me");  // the text moves with the storage
      EXPECT_EQ(b.length, 7u);
    } else if (b.capacity != 0) {
      EXPECT_STREQ(b.c_str(), "");  // a fresh block starts as an empty text
      b.Assign("keep me");
      hasText = true;
    }
  }
}

TEST(StringBuffer, AssignPicksInlineOrHeapByLength) {
  struct Case {
    uint32_t length;
    bool inlineText;          // TStringBufferA<260> keeps it inline
    uint32_t inlineCapacity;  // its capacity then, or the heap one
    uint32_t heapCapacity;    // what a CStringBufferA takes
  };
  // Capacities count the closing zero. On the heap 255 characters need 256 bytes and fit one step,
  // while 256 need 257 and take 512. Inline, the capacity is the length plus one, not the array's
  // 260: 259 characters fill it exactly, and 260 need 261 bytes, which go to a 512-byte block.
  const std::vector<Case> cases = {
      {0, true, 1, 256},       {1, true, 2, 256},      {255, true, 256, 256}, {256, true, 257, 512},
      {259, true, 260, 512},   {260, false, 512, 512}, {511, false, 512, 512}, {512, false, 768, 768},
  };
  TestAllocator allocator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'p');
    allocator.Arm();
    TStringBufferA<260> t;
    t.Assign(text.c_str());
    allocator.Disarm();
    size_t tookForT = allocator.Requests();
    EXPECT_EQ(t.IsInline(), c.inlineText);
    EXPECT_EQ(t.capacity, c.inlineCapacity);
    EXPECT_EQ(t.length, c.length);
    EXPECT_EQ(std::string(t.c_str()), text);
    EXPECT_EQ(tookForT, c.inlineText ? 0u : 1u);

    CStringBufferA a;
    a.Assign(text.c_str());
    // This holds for length 0 as well: assigning "" takes a 256-byte block, unlike a new buffer,
    // which has none.
    EXPECT_TRUE(a.HasOwnStorage());
    EXPECT_EQ(a.capacity, c.heapCapacity);
    EXPECT_EQ(a.length, c.length);
    EXPECT_EQ(std::string(a.c_str()), text);
  }
}

TEST(StringBuffer, AssignNullClearsWithoutFreeing) {
  CStringBufferA a("text");
  char* block = a.data;
  a.Assign(nullptr);
  // The same pointer and the unchanged capacity tell this from Clear(true), which would leave the
  // buffer on the shared empty string.
  EXPECT_EQ(a.data, block);
  EXPECT_EQ(a.capacity, 256u);
  EXPECT_EQ(a.length, 0u);
  EXPECT_STREQ(a.c_str(), "");
}

TEST(StringBuffer, InlineTextMovesToHeapForGoodWhenItOutgrowsTheArray) {
  TestAllocator allocator;
  TStringBufferA<260> t;
  std::string head(200, 'h');
  std::string tail(100, 't');
  t.Assign(head.c_str());
  // The move to the heap means something only if the text starts inline: 200 characters need 201
  // bytes. The Append makes that 301, past the array's 260, so the block rounds up to 512.
  ASSERT_TRUE(t.IsInline());
  t.Append(tail.c_str());
  EXPECT_FALSE(t.IsInline());
  EXPECT_TRUE(t.HasOwnStorage());
  EXPECT_EQ(t.capacity, 512u);
  EXPECT_EQ(t.length, 300u);
  EXPECT_EQ(std::string(t.c_str()), head + tail);
  char* block = t.data;
  // The watch follows this one block, so its frees can be told from those of other blocks.
  int watch = allocator.Watch(block);

  // Cut back, refilled short, asked for little: it stays in the same heap block.
  t.Truncate(200);
  EXPECT_EQ(std::string(t.c_str()), head);
  t.Assign("short");
  t.Reserve(10);
  EXPECT_EQ(t.data, block);
  EXPECT_EQ(t.capacity, 512u);
  EXPECT_STREQ(t.c_str(), "short");
  t.Clear(false);
  EXPECT_EQ(t.data, block);  // heap storage survives Clear(false)
  EXPECT_EQ(allocator.FreesOf(watch), 0);

  // Released, it starts over inline.
  t.Clear(true);
  EXPECT_EQ(allocator.FreesOf(watch), 1);
  ExpectEmptyState(t);
  t.Assign("again");
  EXPECT_TRUE(t.IsInline());
}

TEST(StringBuffer, ClearWithoutReleaseDependsOnWhereTheTextLives) {
  struct Case {
    const char* what;
    std::function<CStringBufferA*()> make;
    bool keepsStorage;
  };
  // The cases hand out raw pointers, so the buffers are owned here until the test ends. When the
  // vector grows it moves the unique_ptrs, not the buffers, and earlier pointers stay good.
  std::vector<std::unique_ptr<CStringBufferA>> owned;
  const std::vector<Case> cases = {
      {"CStringBufferA on the heap",
       [&] {
         owned.push_back(std::make_unique<CStringBufferA>("C:\\data\\"));
         return owned.back().get();
       },
       true},
      {"TStringBufferA<260> inline",
       [&] {
         owned.push_back(std::make_unique<TStringBufferA<260>>("C:\\data\\"));
         return owned.back().get();
       },
       false},
      {"TStringBufferA<260> on the heap",
       [&] {
         owned.push_back(std::make_unique<TStringBufferA<260>>(std::string(300, 'x').c_str()));
         return owned.back().get();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CStringBufferA* b = c.make();
    char* data = b->data;
    uint32_t capacity = b->capacity;
    b->Clear(false);  // virtual: each class clears its own way
    EXPECT_EQ(b->length, 0u);
    EXPECT_STREQ(b->c_str(), "");
    if (c.keepsStorage) {
      EXPECT_EQ(b->data, data);
      EXPECT_EQ(b->capacity, capacity);
    } else {
      // An inline text gives up its storage even without a release: the buffer goes back to the
      // shared empty string with capacity 0.
      ExpectEmptyState(*b);
    }
  }
}

TEST(StringBuffer, FormatAndAppendFormat) {
  struct Case {
    const char* what;
    bool pathBuffer;  // TStringBufferA<260> rather than CStringBufferA
    const char* initial;
    std::function<int(CStringBufferA*)> call;
    int result;
    const char* text;
    bool emptyState;  // the buffer ends in the empty state
  };
  // The result is the length of the whole text afterwards, not of the part added: "sub\" onto the
  // 8 characters of "C:\data\" gives 12, and appending nothing gives 8. An empty FormatTo clears
  // as Clear(false) does, so a heap block stays but an inline text ends in the empty state.
  const std::vector<Case> cases = {
      {"FormatTo replaces", false, "old text", [](CStringBufferA* b) { return FormatTo(b, "%s-%d", "a", 7); }, 3,
       "a-7", false},
      {"FormatTo empty result keeps heap storage", false, "old text",
       [](CStringBufferA* b) { return FormatTo(b, "%s", ""); }, 0, "", false},
      {"FormatTo empty result on an inline text", true, "old text",
       [](CStringBufferA* b) { return FormatTo(b, "%s", ""); }, 0, "", true},
      {"FormatTo into a new buffer", true, nullptr, [](CStringBufferA* b) { return FormatTo(b, "%s//%s", "out", "x"); },
       6, "out//x", false},
      {"AppendFormat empty result leaves the text", false, "C:\\data\\",
       [](CStringBufferA* b) { return AppendFormat(b, "%s", ""); }, 8, "C:\\data\\", false},
      {"AppendFormat empty result on an inline text", true, "C:\\data\\",
       [](CStringBufferA* b) { return AppendFormat(b, "%s", ""); }, 8, "C:\\data\\", false},
      {"AppendFormat a folder", false, "C:\\data\\", [](CStringBufferA* b) { return AppendFormat(b, "%s\\", "sub"); },
       12, "C:\\data\\sub\\", false},
      {"AppendFormat a folder inline", true, "C:\\data\\",
       [](CStringBufferA* b) { return AppendFormat(b, "%s\\", "sub"); }, 12, "C:\\data\\sub\\", false},
      {"AppendFormat onto nothing", false, nullptr, [](CStringBufferA* b) { return AppendFormat(b, "%u", 42u); }, 2,
       "42", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CStringBufferA> b;
    if (c.pathBuffer) {
      b = std::make_unique<TStringBufferA<260>>();
    } else {
      b = std::make_unique<CStringBufferA>();
    }
    // A null initial text skips the Assign, so the call meets a buffer still in its empty state.
    if (c.initial != nullptr) b->Assign(c.initial);
    EXPECT_EQ(c.call(b.get()), c.result);
    EXPECT_STREQ(b->c_str(), c.text);
    EXPECT_EQ(b->length, uint32_t(std::string(c.text).size()));
    if (c.emptyState) ExpectEmptyState(*b);
  }
}

TEST(StringBuffer, FormatToLongTextGoesToHeap) {
  TStringBufferA<260> t;
  std::string piece(200, 'z');
  // 200 + 1 + 200 characters make 401, and with the closing zero 402 bytes, past the inline 260.
  EXPECT_EQ(FormatTo(&t, "%s/%s", piece.c_str(), piece.c_str()), 401);
  EXPECT_FALSE(t.IsInline());
  EXPECT_EQ(t.capacity, 512u);
  EXPECT_EQ(std::string(t.c_str()), piece + "/" + piece);
}

TEST(StringBuffer, AppendFormatThenTruncateGivesTheTextBack) {
  for (bool pathBuffer : {false, true}) {
    SCOPED_TRACE(pathBuffer ? "TStringBufferA<260>" : "CStringBufferA");
    std::unique_ptr<CStringBufferA> b;
    if (pathBuffer) {
      b = std::make_unique<TStringBufferA<260>>("C:\\data\\");
    } else {
      b = std::make_unique<CStringBufferA>("C:\\data\\");
    }
    uint32_t mark = b->length;
    ASSERT_EQ(mark, 8u);
    // The scanner's cycle: append a folder, cut it off again, many times over.
    for (const char* sub : {"sub", "a much longer folder name", "x"}) {
      int n = AppendFormat(b.get(), "%s\\", sub);
      EXPECT_EQ(n, int(8 + std::string(sub).size() + 1));
      // Taken after the append, which may have grown or moved the storage; the cut that follows
      // must change neither. The mark is a length, not a pointer, so it stays valid if the text
      // moves.
      uint32_t capacity = b->capacity;
      char* data = b->data;
      b->Truncate(mark);
      EXPECT_STREQ(b->c_str(), "C:\\data\\");
      EXPECT_EQ(b->length, 8u);
      EXPECT_EQ(b->capacity, capacity);
      EXPECT_EQ(b->data, data);
    }
  }
}

TEST(StringBuffer, MoveAssignmentHandsTheBlockOverToBeFreedOnce) {
  TestAllocator allocator;
  // The watch numbers live outside both scopes, so that frees can still be counted once the
  // buffers are gone.
  int oldTarget = -1;
  int moved = -1;
  {
    CStringBufferA target("previous text");
    oldTarget = allocator.Watch(target.data);
    {
      CStringBufferA source("\\");
      char* block = source.data;
      moved = allocator.Watch(block);
      // The target frees its own block, takes over the source's pointer, capacity and length, and
      // leaves the source empty. If the source kept the pointer, both destructors would free the
      // same block.
      target = std::move(source);
      EXPECT_EQ(allocator.FreesOf(oldTarget), 1);  // the target's own block went first
      EXPECT_EQ(target.data, block);
      EXPECT_EQ(target.capacity, 256u);
      EXPECT_EQ(target.length, 1u);
      EXPECT_STREQ(target.c_str(), "\\");
      ExpectEmptyState(source);
    }
    EXPECT_EQ(allocator.FreesOf(moved), 0);  // the source's destruction freed nothing
  }
  EXPECT_EQ(allocator.FreesOf(moved), 1);
  EXPECT_EQ(allocator.FreesOf(oldTarget), 1);
}

TEST(StringBuffer, DestructorsFreeOwnStorageOnly) {
  TestAllocator allocator;
  int slot = -1;
  struct Case {
    const char* what;
    std::function<void()> run;  // makes a buffer, watches its data, destroys it
    int expectedFrees;
  };
  // The first three buffers die as their lambda returns, the last at its delete, so the frees can
  // be counted right after run().
  const std::vector<Case> cases = {
      {"heap CStringBufferA",
       [&] {
         CStringBufferA a("x");
         slot = allocator.Watch(a.data);
       },
       1},
      {"inline TStringBufferA",
       [&] {
         TStringBufferA<260> t("x");
         slot = allocator.Watch(t.data);
       },
       0},
      {"heap TStringBufferA",
       [&] {
         TStringBufferA<260> t(std::string(400, 'y').c_str());
         slot = allocator.Watch(t.data);
       },
       1},
      {"TStringBufferA deleted through a base pointer",
       [&] {
         CStringBufferA* t = new TStringBufferA<260>(std::string(400, 'y').c_str());
         slot = allocator.Watch(t->data);
         // Deleting through the base pointer relies on a virtual destructor in CStringBufferA.
         delete t;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
    EXPECT_EQ(allocator.FreesOf(slot), c.expectedFrees);
    allocator.Unwatch(slot);  // an inline array is never freed: its watch ends here
  }
}

TEST(StringBuffer, OutOfMemoryLeavesBuffersValidToClearAndDestroy) {
  struct Case {
    const char* what;
    std::function<void(TestAllocator&)> run;
  };
  const uint32_t kBig = 4u << 20;
  const std::vector<Case> cases = {
      {"CStringBufferA grows",
       [&](TestAllocator& allocator) {
         CStringBufferA a("keep");
         allocator.FailFrom(kBig);
         allocator.Arm();
         EXPECT_THROW(a.Reserve(kBig), test::OutOfMemoryThrown);
         allocator.Disarm();
         // The old block must stay in place until the new one is in hand, or the failed growth
         // would lose the text.
         EXPECT_STREQ(a.c_str(), "keep");
         EXPECT_EQ(a.capacity, 256u);
         a.Clear(true);
       }},
      {"CStringBufferA beyond 32 bits",
       [&](TestAllocator&) {
         CStringBufferA a("keep");
         // Rounded up to a multiple of 256 this is 4294967296, one more than 32 bits hold. It has
         // to end as out of memory, not wrap to a capacity of 0, and the allocator is not told to
         // fail here.
         EXPECT_THROW(a.Reserve(0xFFFFFFFFu), test::OutOfMemoryThrown);
         EXPECT_STREQ(a.c_str(), "keep");
       }},
      {"TStringBufferA leaves its inline array",
       [&](TestAllocator& allocator) {
         TStringBufferA<260> t("inline text");
         allocator.FailFrom(kBig);
         allocator.Arm();
         EXPECT_THROW(t.Reserve(kBig), test::OutOfMemoryThrown);
         allocator.Disarm();
         // Only a valid pointer is asked for here, not the old text; then both kinds of Clear and
         // a new Assign must work.
         EXPECT_NE(t.data, nullptr);
         t.Clear(false);
         t.Clear(true);
         t.Assign("usable");
         EXPECT_STREQ(t.c_str(), "usable");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own allocator, so a failure limit set by one does not reach the next.
    TestAllocator allocator;
    test::ThrowOnOutOfMemory leave;
    ReportCapture capture;
    c.run(allocator);
    // Each case fails exactly once, so the message must appear once and nothing else with it.
    EXPECT_EQ(capture.text, "Out of memory.\n");
  }
}

}  // namespace
