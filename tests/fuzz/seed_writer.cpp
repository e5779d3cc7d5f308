// Writes the seed corpora of the fuzz targets with the library's own writer:
// trees built through the interfaces as a host builds them, saved through
// IPersistStream. Usage: fuzz_seed_writer FOLDER; it writes FOLDER/stream_load,
// FOLDER/storage_load (the records) and FOLDER/load_and_edit (each record
// followed by a script of choices).
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/host.h"

using namespace host;

namespace {

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr))
        Fail(what, hr);
}

// A sub-event of parent made by CreateSubEvent; the caller owns the reference.
ICuemark* Sub(ICuemark* pParent, const char* name, double start, double duration) {
    VARIANT s = Seconds(start), d = Seconds(duration);
    std::u16string wide(name, name + std::char_traits<char>::length(name));
    BSTR bstr = SysAllocString(wide.c_str());
    cRef<IUnknown> unk;
    Check(pParent->CreateSubEvent(GUID_NULL, bstr, &s, &d, unk.Put()), "CreateSubEvent");
    SysFreeString(bstr);
    return Query<ICuemark>(unk.Get(), IID_ICuemark);
}

void SetName(ICuemark* p, const std::string& name) {
    std::u16string wide(name.begin(), name.end());
    BSTR bstr = SysAllocString(wide.c_str());
    Check(p->SetName(bstr), "SetName");
    SysFreeString(bstr);
}

void InsertChild(ICuemark* p, LONG index, ICuemark* pChild) {
    cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(p, IID_ICuemarkChildren));
    Check(children->InsertChild(index, pChild), "InsertChild");
}

void Link(ICuemark* p, ICuemark* pOther) {
    cRef<ICuemarkLinks> links(Query<ICuemarkLinks>(p, IID_ICuemarkLinks));
    Check(links->AddLink(pOther), "AddLink");
}

struct Seed {
    const char* name;
    std::function<void(ICuemark*)> build;
};

const Seed kSeeds[] = {
    {"empty", [](ICuemark*) {}},
    {"nested",
     [](ICuemark* r) {
         cRef<ICuemark> a(Sub(r, "a", 0, 2)), b(Sub(r, "b", 3, 1));
         cRef<ICuemark> a1(Sub(a.Get(), "a1", 0, 1)), a2(Sub(a.Get(), "a2", 1, 1));
         cRef<ICuemark> a21(Sub(a2.Get(), "a21", 1, 0.5));
     }},
    {"children_with_empty_places",
     [](ICuemark* r) {
         cRef<ICuemark> c(NewCuemark()), d(NewCuemark());
         InsertChild(r, 2, c.Get());
         InsertChild(c.Get(), 1, d.Get());
     }},
    {"shared_child",
     [](ICuemark* r) {
         cRef<ICuemark> a(Sub(r, "a", 0, 1));
         InsertChild(r, 0, a.Get());
         InsertChild(r, 1, a.Get());
     }},
    {"links",
     [](ICuemark* r) {
         cRef<ICuemark> a(Sub(r, "a", 0, 1)), b(Sub(r, "b", 2, 1));
         cRef<ICuemark> b1(Sub(b.Get(), "b1", 2, 0.5));
         Link(a.Get(), b1.Get());
         Link(b1.Get(), a.Get());
         Link(r, b.Get());
     }},
    {"long_names",
     [](ICuemark* r) {
         SetName(r, std::string(300, 'n'));
         cRef<ICuemark> a(Sub(r, "a", 0, 1));
         SetName(a.Get(), std::string(255, 'x'));
     }},
    {"large_client_data",
     [](ICuemark* r) {
         std::vector<BYTE> data(3000);
         for (size_t i = 0; i < data.size(); ++i)
             data[i] = (BYTE)(i * 7);
         Check(r->SetData(data.data(), (ULONG)data.size()), "SetData");
         cRef<ICuemark> a(Sub(r, "a", 0, 1));
         Check(a->SetData(data.data(), 17), "SetData");
     }},
    {"attached_object",
     [](ICuemark* r) {
         cRef<ICuemark> attached(NewCuemark());
         SetName(attached.Get(), "attached");
         Check(r->SetAttachedObject(attached.Get()), "SetAttachedObject");
         cRef<ICuemark> a(Sub(r, "a", 0, 1));
     }},
    {"unordered_overlapping",
     [](ICuemark* r) {
         Check(r->SetSubEventsOverlap(1), "SetSubEventsOverlap");
         Check(r->SetSubEventsOrdered(0), "SetSubEventsOrdered");
         cRef<ICuemark> a(Sub(r, "late", 5, 4)), b(Sub(r, "early", 1, 6)), c(Sub(r, "mid", 3, 1));
     }},
};

// Choices after a record: a fixed mixture of walks and edits.
Bytes Script() {
    Bytes script;
    for (int i = 0; i < 96; ++i)
        script.push_back((BYTE)(i * 37 + 11));
    return script;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if (!out)
        Fail("cannot write a seed file");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path folder(argv[1]);
    for (const char* target : {"stream_load", "storage_load", "load_and_edit"})
        fs::create_directories(folder / target);
    for (const Seed& seed : kSeeds) {
        Bytes record;
        {
            cRef<ICuemark> root(NewCuemark());
            seed.build(root.Get());
            record = SaveBytes(root.Get());
        }
        if (record.empty())
            Fail(seed.name);
        WriteFile(folder / "stream_load" / seed.name, record);
        WriteFile(folder / "storage_load" / seed.name, record);
        Bytes scripted = record;
        const Bytes script = Script();
        scripted.insert(scripted.end(), script.begin(), script.end());
        WriteFile(folder / "load_and_edit" / seed.name, scripted);
    }
    CheckNothingAlive();
    return 0;
}
