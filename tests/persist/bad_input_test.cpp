// Loads of streams that are cut short, corrupted or crafted: every one ends
// in a failure result or a sound tree, with nothing leaked and nothing sized
// from a count the stream cannot back.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <string>

#include "cuemark/client_data.h"
#include "cuemark/cuemark_object.h"
#include "support/failing_new.h"
#include "persist_fakes.h"

namespace {

const HRESULT kArchiveFailure = (HRESULT)0x804D0000;
const LONG kID = 0x0101;  // the ID in the crafted records

// Offsets in the record of a cuemark with the default name and description.
const size_t kDataSizeAt = 89;
const size_t kLinkCountAt = 105;
const size_t kSubEventCountAt = 107;
const size_t kChildCountAt = 123;

Bytes Patched(Bytes bytes, size_t nAt, const Bytes& replaced, size_t nReplacedLength) {
    bytes.erase(bytes.begin() + nAt, bytes.begin() + nAt + nReplacedLength);
    bytes.insert(bytes.begin() + nAt, replaced.begin(), replaced.end());
    return bytes;
}

// A count field (a WORD 00 00) replaced by the long form of 0xFFFFFFFF.
Bytes WithHugeCount(const Bytes& record, size_t nAt) {
    return Patched(record, nAt, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2);
}

// A root with nLevels cuemarks nested below it, one per level.
Bytes NestedRecord(LONG lID, size_t nLevels) {
    cByteWriter w = RecordHead(lID);
    w.W(1);
    for (size_t nLevel = 1; nLevel <= nLevels; ++nLevel) {
        if (nLevel == 1)
            w.CuemarkClass();
        else
            w.W(0x8001);
        w.Append(RecordHead(lID).Get()).W(nLevel < nLevels ? 1 : 0);
    }
    for (size_t i = 0; i <= nLevels; ++i) {
        ListFields(w);
        w.W(0);
    }
    return w.Get();
}

// A root whose tree has a bit of everything: data, links, shared and NULL places.
Bytes RichTreeRecord() {
    CuemarkPtr root = NewCuemark(), a = NewCuemark(), b = NewCuemark(), c = NewCuemark();
    root->SetNameText("a root with a longer name");
    SetData(a.get(), "\1\2\3\4\5\6", 6);
    AppendSubEvent(root.get(), a.get());
    AppendSubEvent(root.get(), b.get());
    AppendSubEvent(a.get(), c.get());
    AppendChild(root.get(), nullptr);
    AppendChild(root.get(), a.get());
    AppendChild(b.get(), c.get());
    EXPECT_EQ(a->GetILinks()->AddLink(b->GetUnknown()), CM_S_OK);
    EXPECT_EQ(c->GetILinks()->AddLink(root->GetUnknown()), CM_S_OK);
    return SaveBytes(root.get());
}

class BadInput : public cLiveObjectTest {
protected:
    // Loads bytes into a new cuemark and releases it again.
    static HRESULT LoadAndRelease(const Bytes& bytes, bool bHideLength = false) {
        CuemarkPtr c = NewCuemark();
        cTestStream stream(bytes);
        stream.HideLength(bHideLength);
        HRESULT hr = c->GetIPersistStream()->Load(&stream);
        EXPECT_EQ(stream.References(), 1u);
        return hr;
    }
};

TEST_F(BadInput, AStreamCutAtAnyByteFailsCleanly) {
    const Bytes record = RichTreeRecord();
    ASSERT_EQ(LoadAndRelease(record), S_OK);
    for (bool bHideLength : {false, true}) {
        for (size_t n = 0; n < record.size(); ++n) {
            SCOPED_TRACE(std::to_string(n) + (bHideLength ? " bytes, length hidden" : " bytes"));
            EXPECT_EQ(LoadAndRelease(Bytes(record.begin(), record.begin() + n), bHideLength),
                      kArchiveFailure);
            ASSERT_EQ(LiveCuemarks(), 0);
        }
    }
}

TEST_F(BadInput, AnyCorruptedByteGivesAResultAndLeaksNothing) {
    const Bytes record = RichTreeRecord();
    for (bool bHideLength : {false, true}) {
        for (size_t i = 0; i < record.size(); ++i) {
            for (BYTE value : {0x00, 0x7F, 0xFF}) {
                SCOPED_TRACE(std::to_string(i) + " = " + std::to_string(value));
                Bytes corrupted = record;
                corrupted[i] = value;
                HRESULT hr = LoadAndRelease(corrupted, bHideLength);
                EXPECT_TRUE(hr == S_OK || FAILED(hr)) << std::hex << hr;
                ASSERT_EQ(LiveCuemarks(), 0);
            }
        }
    }
}

TEST_F(BadInput, CraftedStreamsAreRefused) {
    const Bytes leaf = LeafRecord(kID);
    auto root = [&](const std::function<void(cByteWriter&)>& subEvents,
                    const std::function<void(cByteWriter&)>& children) {
        cByteWriter w = RecordHead(kID);
        subEvents(w);
        ListFields(w);
        children(w);
        return w.Get();
    };
    auto none = [](cByteWriter& w) { w.W(0); };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"data block beyond the stream", Patched(leaf, kDataSizeAt, {0xFF, 0xFF, 0xFF, 0x7F}, 4)},
        {"huge link count", WithHugeCount(leaf, kLinkCountAt)},
        {"huge sub-event count", WithHugeCount(leaf, kSubEventCountAt)},
        {"huge child count", WithHugeCount(leaf, kChildCountAt)},
        {"a sub-event that is its own sub-event",
         root([&](cByteWriter& w) {
             w.W(1).CuemarkClass().Append(RecordHead(kID).Get()).W(1).W(2);
             ListFields(w);
             w.W(0);
         }, none)},
        {"a child that is its own ancestor",
         root([&](cByteWriter& w) {
             w.W(1).CuemarkClass().Append(RecordHead(kID).Get()).W(0);
             ListFields(w);
             w.W(1).W(2);
         }, none)},
        {"an object index not yet entered",
         root([](cByteWriter& w) { w.W(1).W(5); }, none)},
        {"a large tag past the last index",
         root([](cByteWriter& w) { w.W(1).W(0x7FFF).Dw(0x1000); }, none)},
        {"a class index taken for an object",
         root([&](cByteWriter& w) { w.W(2).CuemarkClass().Append(leaf).W(1); }, none)},
        {"a class index not yet entered",
         root([](cByteWriter& w) { w.W(1).W(0x8001); }, none)},
        {"a NULL sub-event", root([](cByteWriter& w) { w.W(1).W(0); }, none)},
        {"another class as sub-event",
         root([](cByteWriter& w) { w.W(1).W(0xFFFF).W(1).W(9).Text("cTimecode").Time(1.0); },
              none)},
        {"a list as child",
         root(none, [](cByteWriter& w) { w.W(1).W(0xFFFF).W(1).W(12).Text("cCuemarkList"); })},
        {"an unknown class name",
         root([&](cByteWriter& w) { w.W(1).W(0xFFFF).W(0).W(8).Text("cCuemarX").Append(leaf); },
              none)},
        {"a schema other than 0",
         root([&](cByteWriter& w) { w.W(1).W(0xFFFF).W(1).W(8).Text("cCuemark").Append(leaf); },
              none)},
        {"a class name of 64 bytes",
         root([](cByteWriter& w) { w.W(1).W(0xFFFF).W(0).W(64).Text(std::string(64, 'c')); },
              none)},
    };
    for (const Case& k : cases) {
        for (bool bHideLength : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (bHideLength ? ", length hidden" : ""));
            EXPECT_EQ(LoadAndRelease(k.bytes, bHideLength), kArchiveFailure);
            EXPECT_EQ(LiveCuemarks(), 0);
        }
    }
}

// An allocator that records the largest block asked for.
size_t s_nLargestRequest = 0;
void* RecordingAllocator(size_t cb) {
    s_nLargestRequest = std::max(s_nLargestRequest, cb);
    return std::malloc(cb);
}

TEST_F(BadInput, AClientDataLengthIsCheckedBeforeTheBlockIsAllocated) {
    const Bytes bytes = Patched(LeafRecord(kID), kDataSizeAt, {0xFF, 0xFF, 0xFF, 0xFF}, 4);
    s_nLargestRequest = 0;
    ClientDataAllocator pfnOld = SetClientDataAllocator(&RecordingAllocator);
    for (bool bHideLength : {false, true})
        EXPECT_EQ(LoadAndRelease(bytes, bHideLength), kArchiveFailure);
    SetClientDataAllocator(pfnOld);
    EXPECT_EQ(s_nLargestRequest, 0u);
}

TEST_F(BadInput, AClientDataBlockThatCannotBeAllocatedIsOutOfMemory) {
    CuemarkPtr t = NewCuemark();
    SetData(t.get(), "abc", 3);
    const Bytes bytes = SaveBytes(t.get());
    ClientDataAllocator pfnOld = SetClientDataAllocator([](size_t) -> void* { return nullptr; });
    CuemarkPtr c = NewCuemark();
    EXPECT_EQ(LoadBytes(c.get(), bytes), CM_E_OUTOFMEMORY);
    SetClientDataAllocator(pfnOld);
}

TEST_F(BadInput, NestingIsBoundedOnBothSides) {
    EXPECT_EQ(LoadAndRelease(NestedRecord(kID, 256)), S_OK);
    EXPECT_EQ(LoadAndRelease(NestedRecord(kID, 257)), kArchiveFailure);
    EXPECT_EQ(LoadAndRelease(NestedRecord(kID, 100000)), kArchiveFailure);

    // The writer refuses what the reader would.
    std::vector<CuemarkPtr> chain;
    chain.push_back(NewCuemark());
    for (int i = 0; i < 257; ++i) {
        chain.push_back(NewCuemark());
        AppendSubEvent(chain[chain.size() - 2].get(), chain.back().get());
    }
    cTestStream stream;
    EXPECT_EQ(chain.front()->GetIPersistStream()->Save(&stream, FALSE), kArchiveFailure);
    stream.Data().clear();
    stream.Rewind();
    EXPECT_EQ(chain[1]->GetIPersistStream()->Save(&stream, FALSE), S_OK);  // 256 levels below
    EXPECT_EQ(LoadAndRelease(stream.Data()), S_OK);
    chain.clear();
}

// The deepest tree the reader takes, read on a thread with a small stack.
TEST_F(BadInput, TheDeepestTreeLoadsOnASmallStack) {
    struct Job {
        Bytes bytes;
        HRESULT hr = E_FAIL;
    } job;
    job.bytes = NestedRecord(kID, 256);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        Job* pJob = static_cast<Job*>(p);
        CuemarkPtr c = NewCuemark();
        cTestStream stream(pJob->bytes);
        pJob->hr = c->GetIPersistStream()->Load(&stream);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.hr, S_OK);
}

TEST_F(BadInput, AFailedLoadKeepsWhatWasReadAndOwnsIt) {
    cByteWriter w = RecordHead(kID);
    w.W(2).CuemarkClass().Append(LeafRecord(kID)).W(0x8001).Append(LeafRecord(kID));
    ListFields(w);
    w.W(0);
    Bytes bytes = w.Get();
    bytes.resize(bytes.size() - 30);  // inside the second sub-event

    CuemarkPtr c = NewCuemark();
    EXPECT_EQ(LoadBytes(c.get(), bytes), kArchiveFailure);
    ASSERT_EQ(c->SubEvents().GetCount(), 1);
    EXPECT_EQ(SubEventAt(c.get(), 0)->GetRefCount(), 1u);
    EXPECT_EQ(LiveCuemarks(), 2);  // c and the sub-event read
}

TEST_F(BadInput, ReadingIntoAFilledCuemarkReleasesWhatItReplaces) {
    CuemarkPtr source = NewCuemark(), s = NewCuemark();
    AppendSubEvent(source.get(), s.get());
    AppendChild(source.get(), nullptr);
    SetData(source.get(), "new", 3);
    const Bytes bytes = SaveBytes(source.get());
    source.reset();
    s.reset();

    CuemarkPtr target = NewCuemark(), x = NewCuemark(), kept = NewCuemark();
    AppendSubEvent(target.get(), x.get());
    AppendChild(target.get(), kept.get());
    {
        CuemarkPtr onlyChild = NewCuemark();
        AppendChild(target.get(), onlyChild.get());
    }
    SetData(target.get(), "oooooooooo", 10);
    target->EditRare().pendingLinkIDs.Add(12345);
    x.reset();
    ASSERT_EQ(LiveCuemarks(), 4);

    ASSERT_EQ(LoadBytes(target.get(), bytes), S_OK);
    EXPECT_EQ(target->SubEvents().GetCount(), 2);  // appended after x
    ASSERT_EQ(target->Children().GetSize(), 1);
    EXPECT_EQ(ChildAt(target.get(), 0), nullptr);
    EXPECT_EQ(kept->GetRefCount(), 1u);
    ASSERT_EQ(target->Data().Size(), 3u);
    EXPECT_EQ(std::memcmp(target->Data().Get(), "new", 3), 0);
    EXPECT_EQ(target->Rare().pendingLinkIDs.GetSize(), 0);
    EXPECT_EQ(LiveCuemarks(), 4);  // target, x, the new sub-event and kept
}

// Each allocation of a load and of a save refused in turn.
TEST_F(BadInput, RunningOutOfMemoryAnywhereFailsCleanly) {
    const Bytes record = RichTreeRecord();
    for (long nFailing = 0;; ++nFailing) {
        SCOPED_TRACE(nFailing);
        CuemarkPtr c = NewCuemark();
        cTestStream stream(record);
        failing_new::FailOnce(nFailing);
        HRESULT hr = c->GetIPersistStream()->Load(&stream);
        failing_new::Stop();
        if (!failing_new::HasFailed()) {
            EXPECT_EQ(hr, S_OK);
            break;
        }
        EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
        c.reset();
        ASSERT_EQ(LiveCuemarks(), 0);
    }

    CuemarkPtr c = NewCuemark();
    ASSERT_EQ(LoadBytes(c.get(), record), S_OK);
    const Bytes saved = SaveBytes(c.get());
    for (long nFailing = 0;; ++nFailing) {
        SCOPED_TRACE(nFailing);
        cTestStream stream;
        failing_new::FailOnce(nFailing);
        HRESULT hr = c->GetIPersistStream()->Save(&stream, FALSE);
        failing_new::Stop();
        if (!failing_new::HasFailed()) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(stream.Data(), saved);
            break;
        }
        EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
    }
}

}  // namespace
