// Every interface operation with its allocations failing, in two modes: only
// the Nth fails, and every one from the Nth on fails, for N = 0, 1, 2 ... until
// the operation needs no failing allocation. At every N the operation either
// completes as it does without failures (same result, same tree, same
// output) or reports a failure and leaves the tree byte for byte as it was;
// nothing leaks and no exception escapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "cuemark/client_data.h"
#include "support/failing_new.h"
#include "support/host.h"

using namespace host;

namespace {

std::basic_string<OLECHAR> Wide(const std::string& s) {
    return std::basic_string<OLECHAR>(s.begin(), s.end());
}

// A tree with a bit of everything, saved once: every run loads it from these
// bytes, so its IDs are the same in every run.
const Bytes& SceneRecord() {
    static const Bytes record = [] {
        cRef<ICuemark> root(NewCuemark());
        auto sub = [](ICuemark* parent, const char* name, double start, double duration) {
            VARIANT s = Seconds(start), d = Seconds(duration);
            BSTR b = SysAllocString(Wide(name).c_str());
            cRef<IUnknown> unk;
            EXPECT_EQ(parent->CreateSubEvent(GUID_NULL, b, &s, &d, unk.Put()), S_OK);
            SysFreeString(b);
            return Query<ICuemark>(unk.Get(), IID_ICuemark);
        };
        cRef<ICuemark> a(sub(root.Get(), "a", 0, 2)), b(sub(root.Get(), "b", 3, 1));
        cRef<ICuemark> a1(sub(a.Get(), "a1", 0, 1));
        const BYTE data[] = "client data";
        EXPECT_EQ(a->SetData(data, sizeof data), CM_S_OK);
        cRef<ICuemark> c(NewCuemark()), attached(NewCuemark());
        cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(root.Get(), IID_ICuemarkChildren));
        EXPECT_EQ(children->InsertChild(1, c.Get()), CM_S_OK);  // place 0 stays NULL
        EXPECT_EQ(children->InsertChild(2, a1.Get()), CM_S_OK);
        cRef<ICuemarkLinks> links(Query<ICuemarkLinks>(a.Get(), IID_ICuemarkLinks));
        EXPECT_EQ(links->AddLink(b.Get()), CM_S_OK);
        EXPECT_EQ(b->SetAttachedObject(attached.Get()), S_OK);
        return SaveBytes(root.Get());
    }();
    return record;
}

IStorage* NewStorage() {
    IStorage* p = nullptr;
    if (StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &p) != S_OK)
        Fail("StgCreateDocfile");
    return p;
}

// The scene an operation runs on: the tree loaded from SceneRecord, its
// cuemarks by name, an enumerator that has handed out one element, a cuemark
// outside the tree, and what the operation hands out.
struct cScene {
    cScene() {
        cRef<IStream> stm(StreamOn(SceneRecord().data(), SceneRecord().size()));
        root.Put();
        *root.Put() = NewCuemark();
        HRESULT hr = LoadFrom(root.Get(), stm.Get());
        if (hr != S_OK)
            Fail("the scene does not load", hr);
        EXPECT_EQ(root->EnumSubEvents(e.Put()), CM_S_OK);
        ICuemark* walked[3] = {nullptr, nullptr, nullptr};
        for (ICuemark*& p : walked)
            EXPECT_EQ(e->Next(1, &p, nullptr), S_OK);
        *a.Put() = walked[0];
        *a1.Put() = walked[1];
        *b.Put() = walked[2];
        EXPECT_EQ(root->EnumSubEvents(e.Put()), CM_S_OK);
        ICuemark* first = nullptr;
        EXPECT_EQ(e->Next(1, &first, nullptr), S_OK);
        if (first != nullptr)
            first->Release();
        *outside.Put() = NewCuemark();
        *target.Put() = NewCuemark();
        *storage.Put() = NewStorage();
        *rootStorage.Put() = NewStorage();
        QueryInterfaces();
        EXPECT_EQ(PersistStorage(root)->InitNew(rootStorage.Get()), S_OK);
    }

    // The interfaces of the scene's cuemarks, queried beforehand so that an
    // operation asks for nothing while its allocations fail.
    void QueryInterfaces() {
        for (ICuemark* p : {root.Get(), a.Get(), a1.Get(), b.Get(), outside.Get(), target.Get()}) {
            cInterfaces& i = interfaces[p];
            *i.children.Put() = Query<ICuemarkChildren>(p, IID_ICuemarkChildren);
            *i.links.Put() = Query<ICuemarkLinks>(p, IID_ICuemarkLinks);
            *i.stream.Put() = Query<IPersistStream>(p, IID_IPersistStream);
            *i.storage.Put() = Query<IPersistStorage>(p, IID_IPersistStorage);
            *i.dispatch.Put() = Query<IDispatch>(p, IID_IDispatch);
        }
    }
    ICuemarkChildren* Children(const cRef<ICuemark>& p) { return interfaces.at(p.Get()).children.Get(); }
    ICuemarkLinks* Links(const cRef<ICuemark>& p) { return interfaces.at(p.Get()).links.Get(); }
    IPersistStream* PersistStream(const cRef<ICuemark>& p) { return interfaces.at(p.Get()).stream.Get(); }
    IPersistStorage* PersistStorage(const cRef<ICuemark>& p) { return interfaces.at(p.Get()).storage.Get(); }
    IDispatch* Dispatch(const cRef<ICuemark>& p) { return interfaces.at(p.Get()).dispatch.Get(); }

    // Runs call with the failures armed.
    template <class Call>
    HRESULT Armed(Call&& call) {
        if (arm)
            arm();
        HRESULT hr = call();
        failing_new::Stop();
        return hr;
    }

    // Keeps a cuemark handed out (adopting its reference) for the check to read.
    HRESULT Out(HRESULT hr, ICuemark* p) {
        *outCuemark.Put() = p;
        return hr;
    }
    HRESULT OutText(HRESULT hr, const std::string& s) {
        out = s;
        return hr;
    }

    struct cInterfaces {
        cRef<ICuemarkChildren> children;
        cRef<ICuemarkLinks> links;
        cRef<IPersistStream> stream;
        cRef<IPersistStorage> storage;
        cRef<IDispatch> dispatch;
    };

    std::function<void()> arm;  // arms the failures of one run
    cRef<ICuemark> root, a, a1, b, outside, target;
    cRef<IEnumCuemark> e;
    cRef<IStorage> storage;      // empty
    cRef<IStorage> rootStorage;  // the root's, from InitNew
    std::map<ICuemark*, cInterfaces> interfaces;
    cRef<ICuemark> outCuemark;  // handed out by the operation
    std::string out;            // read out by the operation
};

using Operation = std::function<HRESULT(cScene&)>;

std::string Text(BSTR b) {
    std::string s = b != nullptr ? std::string(reinterpret_cast<const char*>(b), SysStringByteLen(b)) : "";
    SysFreeString(b);
    return s;
}

// Every operation of every interface, each on a fresh scene. Only the call
// under test runs inside Armed; what the test does around it allocates freely.
const std::map<std::string, Operation>& Operations() {
    static const std::map<std::string, Operation> ops = {
        // ICuemark: identity, data, timing.
        {"GetTypeID", [](cScene& s) { GUID g; return s.Armed([&] { return s.root->GetTypeID(&g); }); }},
        {"SetTypeID", [](cScene& s) { return s.Armed([&] { return s.a->SetTypeID(IID_ICuemark); }); }},
        {"GetID", [](cScene& s) { LONG l; return s.Armed([&] { return s.a->GetID(&l); }); }},
        {"SetName",
         [](cScene& s) {
             BSTR b = SysAllocString(OLESTR("a much longer name than the one it had before"));
             HRESULT hr = s.Armed([&] { return s.a->SetName(b); });
             SysFreeString(b);
             return hr;
         }},
        {"GetName",
         [](cScene& s) {
             BSTR b = nullptr;
             HRESULT hr = s.Armed([&] { return s.a->GetName(&b); });
             return s.OutText(hr, Text(b));
         }},
        {"SetDescription",
         [](cScene& s) {
             BSTR b = SysAllocString(OLESTR("described"));
             HRESULT hr = s.Armed([&] { return s.a->SetDescription(b); });
             SysFreeString(b);
             return hr;
         }},
        {"GetDescription",
         [](cScene& s) {
             BSTR b = nullptr;
             HRESULT hr = s.Armed([&] { return s.b->GetDescription(&b); });
             return s.OutText(hr, Text(b));
         }},
        {"SetData",
         [](cScene& s) {
             const BYTE d[300] = {7};
             return s.Armed([&] { return s.a->SetData(d, sizeof d); });
         }},
        {"GetData",
         [](cScene& s) {
             BYTE d[64] = {};
             HRESULT hr = s.Armed([&] { return s.a->GetData(d, sizeof d); });
             return s.OutText(hr, std::string(reinterpret_cast<char*>(d), sizeof d));
         }},
        {"GetDataSize", [](cScene& s) { ULONG cb; return s.Armed([&] { return s.a->GetDataSize(&cb); }); }},
        {"GetParent",
         [](cScene& s) {
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.a1->GetParent(IID_ICuemark, (void**)&p); });
             return s.Out(hr, p);
         }},
        {"SetParent", [](cScene& s) { return s.Armed([&] { return s.outside->SetParent(s.a.Get()); }); }},
        {"GetStart", [](cScene& s) { VARIANT v; return s.Armed([&] { return s.b->GetStart(&v); }); }},
        {"SetStart",
         [](cScene& s) { VARIANT v = Seconds(5); return s.Armed([&] { return s.b->SetStart(&v); }); }},
        {"GetDuration", [](cScene& s) { VARIANT v; return s.Armed([&] { return s.b->GetDuration(&v); }); }},
        {"SetDuration",
         [](cScene& s) { VARIANT v = Seconds(0.25); return s.Armed([&] { return s.a1->SetDuration(&v); }); }},
        {"GetInheritTiming", [](cScene& s) { LONG l; return s.Armed([&] { return s.a->GetInheritTiming(&l); }); }},
        {"SetInheritTiming", [](cScene& s) { return s.Armed([&] { return s.a1->SetInheritTiming(1); }); }},
        // ICuemark: sub-events, copies, attached object.
        {"EnumSubEvents",
         [](cScene& s) {
             cRef<IEnumCuemark> e;
             HRESULT hr = s.Armed([&] { return s.a->EnumSubEvents(e.Put()); });
             ICuemark* p = nullptr;
             if (e)
                 e->Next(1, &p, nullptr);
             return s.Out(hr, p);
         }},
        {"CreateSubEvent",
         [](cScene& s) {
             VARIANT st = Seconds(10), d = Seconds(1);
             BSTR b = SysAllocString(OLESTR("created"));
             IUnknown* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.root->CreateSubEvent(GUID_NULL, b, &st, &d, &p); });
             SysFreeString(b);
             if (p != nullptr)
                 p->Release();
             return hr;
         }},
        {"AddSubEvent", [](cScene& s) { return s.Armed([&] { return s.b->AddSubEvent(s.outside.Get()); }); }},
        {"InsertSubEventAfter",
         [](cScene& s) {
             VARIANT st = Seconds(2.5);
             s.outside->SetStart(&st);
             return s.Armed([&] { return s.root->InsertSubEventAfter(s.outside.Get(), s.a.Get()); });
         }},
        {"RemoveSubEvent", [](cScene& s) { return s.Armed([&] { return s.root->RemoveSubEvent(s.b.Get()); }); }},
        {"SetSubEventsOverlap", [](cScene& s) { return s.Armed([&] { return s.a->SetSubEventsOverlap(1); }); }},
        {"SetBoundToParent", [](cScene& s) { return s.Armed([&] { return s.a->SetBoundToParent(0); }); }},
        {"SetSubEventsOrdered", [](cScene& s) { return s.Armed([&] { return s.root->SetSubEventsOrdered(1); }); }},
        {"Clone",
         [](cScene& s) {
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.root->Clone(&p); });
             return s.Out(hr, p);
         }},
        {"GetAttachedObject",
         [](cScene& s) { cRef<IUnknown> p; return s.Armed([&] { return s.b->GetAttachedObject(p.Put()); }); }},
        {"SetAttachedObject",
         [](cScene& s) { return s.Armed([&] { return s.a->SetAttachedObject(s.outside.Get()); }); }},
        // IEnumCuemark.
        {"Enum.Next",
         [](cScene& s) {
             ICuemark* p[2] = {};
             HRESULT hr = s.Armed([&] { return s.e->Next(2, p, nullptr); });
             if (p[1] != nullptr)
                 p[1]->Release();
             return s.Out(hr, p[0]);
         }},
        {"Enum.NextAtTime",
         [](cScene& s) {
             VARIANT t = Seconds(3.5);
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.e->NextAtTime(1, &t, &p, nullptr); });
             return s.Out(hr, p);
         }},
        {"Enum.NextInLevel",
         [](cScene& s) {
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.e->NextInLevel(1, &p, nullptr); });
             return s.Out(hr, p);
         }},
        {"Enum.NextInRange",
         [](cScene& s) {
             VARIANT t0 = Seconds(0), t1 = Seconds(9);
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.e->NextInRange(1, &p, nullptr, &t0, &t1); });
             return s.Out(hr, p);
         }},
        {"Enum.PrevInLevel",
         [](cScene& s) {
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.e->PrevInLevel(1, &p, nullptr); });
             return s.Out(hr, p);
         }},
        {"Enum.Reserved", [](cScene& s) { return s.Armed([&] { return s.e->Reserved(0); }); }},
        {"Enum.Skip", [](cScene& s) { return s.Armed([&] { return s.e->Skip(2); }); }},
        {"Enum.Reset", [](cScene& s) { return s.Armed([&] { return s.e->Reset(); }); }},
        {"Enum.Clone",
         [](cScene& s) {
             cRef<IEnumCuemark> copy;
             HRESULT hr = s.Armed([&] { return s.e->Clone(copy.Put()); });
             ICuemark* p = nullptr;
             if (copy)
                 copy->Next(1, &p, nullptr);
             return s.Out(hr, p);
         }},
        {"Enum.FindInLevel",
         [](cScene& s) {
             LONG l = 0;
             s.b->GetID(&l);
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.e->FindInLevel(l, &p); });
             return s.Out(hr, p);
         }},
        {"Enum.FirstInLevel",
         [](cScene& s) { ICuemark* p = nullptr; HRESULT hr = s.Armed([&] { return s.e->FirstInLevel(&p); });
             return s.Out(hr, p); }},
        {"Enum.LastInLevel",
         [](cScene& s) { ICuemark* p = nullptr; HRESULT hr = s.Armed([&] { return s.e->LastInLevel(&p); });
             return s.Out(hr, p); }},
        {"Enum.NextBoundary",
         [](cScene& s) {
             VARIANT t = Seconds(0.5);
             HRESULT hr = s.Armed([&] { return s.e->NextBoundary(&t); });
             return s.OutText(hr, std::to_string(t.dblVal));
         }},
        {"Enum.FindAtTime",
         [](cScene& s) {
             VARIANT t = Seconds(3.5);
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.e->FindAtTime(&t, &p); });
             return s.Out(hr, p);
         }},
        // ICuemarkChildren.
        {"InsertChild",
         [](cScene& s) { return s.Armed([&] { return s.Children(s.a)->InsertChild(3, s.outside.Get()); }); }},
        {"RemoveChild", [](cScene& s) { return s.Armed([&] { return s.Children(s.root)->RemoveChild(1); }); }},
        {"GetChild",
         [](cScene& s) {
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.Children(s.root)->GetChild(1, (void**)&p); });
             return s.Out(hr, p);
         }},
        {"Children.Reserved", [](cScene& s) { return s.Armed([&] { return s.Children(s.root)->Reserved(0, 0); }); }},
        {"GetChildCount",
         [](cScene& s) { LONG n; return s.Armed([&] { return s.Children(s.root)->GetChildCount(&n); }); }},
        {"FindChild",
         [](cScene& s) { LONG n; return s.Armed([&] { return s.Children(s.root)->FindChild(s.a1.Get(), &n); }); }},
        {"SwapChildren", [](cScene& s) { return s.Armed([&] { return s.Children(s.root)->SwapChildren(1, 2); }); }},
        // ICuemarkLinks.
        {"InsertLink", [](cScene& s) { return s.Armed([&] { return s.Links(s.a)->InsertLink(0, s.a1.Get()); }); }},
        {"AddLink", [](cScene& s) { return s.Armed([&] { return s.Links(s.b)->AddLink(s.root.Get()); }); }},
        {"RemoveLink", [](cScene& s) { return s.Armed([&] { return s.Links(s.a)->RemoveLink(0); }); }},
        {"GetLink",
         [](cScene& s) {
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed([&] { return s.Links(s.a)->GetLink(0, (void**)&p); });
             return s.Out(hr, p);
         }},
        {"GetLinkCount", [](cScene& s) { LONG n; return s.Armed([&] { return s.Links(s.a)->GetLinkCount(&n); }); }},
        // IPersistStream.
        {"Stream.Save",
         [](cScene& s) {
             cRef<IStream> stm(StreamOn(nullptr, 0));
             HRESULT hr = s.Armed([&] { return s.PersistStream(s.root)->Save(stm.Get(), FALSE); });
             const Bytes bytes = StreamBytes(stm.Get());
             return s.OutText(hr, std::string(bytes.begin(), bytes.end()));
         }},
        {"Stream.Load",
         [](cScene& s) {
             cRef<IStream> stm(StreamOn(SceneRecord().data(), SceneRecord().size()));
             HRESULT hr = s.Armed([&] { return s.PersistStream(s.target)->Load(stm.Get()); });
             s.target->AddRef();
             return s.Out(hr, s.target.Get());
         }},
        {"Stream.GetSizeMax",
         [](cScene& s) { ULARGE_INTEGER n; return s.Armed([&] { return s.PersistStream(s.root)->GetSizeMax(&n); }); }},
        {"Stream.IsDirty", [](cScene& s) { return s.Armed([&] { return s.PersistStream(s.root)->IsDirty(); }); }},
        // IPersistStorage.
        {"Storage.InitNew",
         [](cScene& s) { return s.Armed([&] { return s.PersistStorage(s.target)->InitNew(s.storage.Get()); }); }},
        {"Storage.SaveSameAsLoad",
         [](cScene& s) {
             HRESULT hr = s.Armed([&] { return s.PersistStorage(s.root)->Save(nullptr, TRUE); });
             s.PersistStorage(s.root)->SaveCompleted(nullptr);
             return hr;
         }},
        {"Storage.Save",
         [](cScene& s) {
             HRESULT hr = s.Armed([&] { return s.PersistStorage(s.root)->Save(s.storage.Get(), FALSE); });
             s.PersistStorage(s.root)->SaveCompleted(nullptr);
             return hr;
         }},
        {"Storage.SaveCompleted",
         [](cScene& s) {
             s.PersistStorage(s.root)->Save(s.storage.Get(), FALSE);
             s.PersistStorage(s.root)->HandsOffStorage();
             return s.Armed([&] { return s.PersistStorage(s.root)->SaveCompleted(s.storage.Get()); });
         }},
        {"Storage.HandsOffStorage",
         [](cScene& s) {
             s.PersistStorage(s.root)->Save(s.storage.Get(), FALSE);
             return s.Armed([&] { return s.PersistStorage(s.root)->HandsOffStorage(); });
         }},
        {"Storage.Load",
         [](cScene& s) {
             if (s.PersistStorage(s.root)->Save(s.storage.Get(), FALSE) != CM_S_OK ||
                 s.PersistStorage(s.root)->HandsOffStorage() != S_OK)
                 Fail("saving the scene into a storage");
             HRESULT hr = s.Armed([&] { return s.PersistStorage(s.target)->Load(s.storage.Get()); });
             s.target->AddRef();
             return s.Out(hr, s.target.Get());
         }},
        // The class object and the automation method.
        {"CreateInstance",
         [](cScene& s) {
             cRef<IClassFactory> factory(CuemarkClassObject());
             ICuemark* p = nullptr;
             HRESULT hr = s.Armed(
                 [&] { return factory->CreateInstance(nullptr, IID_ICuemark, (void**)&p); });
             if (p != nullptr)
                 p->Release();
             return hr;
         }},
        {"DllGetClassObject",
         [](cScene& s) {
             IClassFactory* p = nullptr;
             HRESULT hr = s.Armed([&] { return DllGetClassObject(CLSID_Cuemark, IID_IClassFactory, (void**)&p); });
             if (p != nullptr)
                 p->Release();
             return hr;
         }},
        {"GenerateNewID",
         [](cScene& s) {
             DISPPARAMS none = {nullptr, nullptr, 0, 0};
             VARIANT result;
             VariantInit(&result);
             return s.Armed([&] {
                 return s.Dispatch(s.a)->Invoke(DISPID_CUEMARK_GENERATENEWID, IID_NULL, 0,
                                                DISPATCH_METHOD, &none, &result, nullptr, nullptr);
             });
         }},
    };
    return ops;
}

struct Outcome {
    HRESULT hr;
    Bytes saved;        // the tree afterwards, IDs and all
    std::string tree;   // the same without the IDs
    std::string out;    // what the operation handed out or read
};

// Runs op on a fresh scene with allocations failing as armed by arm (nothing
// armed when arm is empty); the scene is read and freed with nothing armed.
Outcome RunOnScene(const Operation& op, const std::function<void()>& arm, bool* pbFailed) {
    cScene scene;
    Outcome o;
    scene.arm = arm;
    // Client data blocks come from the C heap, through the library's hook:
    // they fail under the same plan as every other allocation.
    ClientDataAllocator pfnOld = SetClientDataAllocator(&failing_new::Malloc);
    o.hr = op(scene);
    SetClientDataAllocator(pfnOld);
    *pbFailed = arm && failing_new::HasFailed();
    o.saved = SaveBytes(scene.root.Get());
    o.tree = Describe(scene.root.Get());
    o.out = scene.out;
    if (scene.outCuemark)
        o.out += Describe(scene.outCuemark.Get());
    return o;
}

class AllocationFailure : public ::testing::TestWithParam<std::string> {};

TEST_P(AllocationFailure, CompletesOrFailsLeavingTheTreeAsItWas) {
    ASSERT_TRUE(failing_new::CanFail());
    const Operation& op = Operations().at(GetParam());
    bool bFailed = false;
    const Outcome reference = RunOnScene(op, {}, &bFailed);
    const Bytes before = [] {
        cScene scene;
        return SaveBytes(scene.root.Get());
    }();
    CheckNothingAlive();
    const int64_t nLiveBefore = failing_new::LiveAllocations();

    struct Mode {
        const char* name;
        void (*arm)(int64_t);
        int64_t nInjected;
    } modes[] = {{"only the Nth", &failing_new::FailOnce, 0},
                 {"the Nth on", &failing_new::FailAfter, 0}};
    for (Mode& mode : modes) {
        for (int64_t n = 0;; ++n) {
            ASSERT_LT(n, 100000) << mode.name << ": the operation never completes";
            bool bCompleted = false;
            {
                const Outcome o = RunOnScene(op, [&] { mode.arm(n); }, &bFailed);
                if (!bFailed) {
                    EXPECT_EQ(o.hr, reference.hr) << mode.name << " with nothing failing";
                    EXPECT_EQ(o.tree, reference.tree) << mode.name << " with nothing failing";
                    mode.nInjected = n;
                    break;
                }
                bCompleted = o.hr == reference.hr && o.tree == reference.tree &&
                             o.out == reference.out;
                if (!bCompleted) {
                    EXPECT_TRUE(FAILED(o.hr))
                        << mode.name << ", N = " << n << ": a result of success (0x" << std::hex
                        << o.hr << ") for an operation that did not complete";
                    EXPECT_TRUE(o.saved == before)
                        << mode.name << ", N = " << n << ": a failed operation changed the tree";
                }
            }
            if (HasFailure())  // its messages are allocations of their own
                return;
            CheckNothingAlive();
            ASSERT_EQ(failing_new::LiveAllocations(), nLiveBefore)
                << mode.name << ", N = " << n << ": a leak";
        }
    }
    std::printf("%s: allocation failures injected: %lld (only the Nth), %lld (the Nth on)\n",
                GetParam().c_str(), (long long)modes[0].nInjected, (long long)modes[1].nInjected);
}

std::vector<std::string> OperationNames() {
    std::vector<std::string> names;
    for (const auto& entry : Operations())
        names.push_back(entry.first);
    return names;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, AllocationFailure, ::testing::ValuesIn(OperationNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

}  // namespace
