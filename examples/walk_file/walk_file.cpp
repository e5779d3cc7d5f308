// A host that opens a saved timeline and walks it with the enumerator: Next hands
// out every sub-event depth first, each before its own sub-events.
#include <cstdio>

#include <cuemark/cuemark.hpp>

namespace {

// How many parents stand between an event and the top of the tree.
int LevelOf(const cuemark::Event& event) {
    int level = 0;
    for (cuemark::Event parent = event.Parent(); parent; parent = parent.Parent())
        ++level;
    return level;
}

void Print(const cuemark::Event& event, int level) {
    std::printf("%*s%ld %s  %.3f s to %.3f s", 2 * level, "", (long)event.ID(),
                event.Name().c_str(), event.Start().Seconds(), event.End().Seconds());
    for (const cuemark::Event& target : event.Links())
        if (target)
            std::printf("  linked to %s", target.Name().c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: walk_file FILE\n");
        return 2;
    }
    CoInitialize(nullptr);
    try {
        cuemark::Module::Load(CUEMARK_MODULE_PATH).Register();
        const cuemark::Event root = cuemark::Event::Load(argv[1]);
        Print(root, 0);

        // The raw interface: the handle gives the enumerator, Next gives one
        // reference per cuemark handed out, and Attach takes it over.
        const cuemark::Ref<IEnumCuemark> walk = root.Enumerator();
        ICuemark* pNext = nullptr;
        while (walk->Next(1, &pNext, nullptr) == S_OK && pNext) {
            const cuemark::Event event(cuemark::Ref<ICuemark>::Attach(pNext));
            pNext = nullptr;
            Print(event, LevelOf(event));
        }
        return 0;
    } catch (const cuemark::Error& e) {
        std::fprintf(stderr, "walk_file: %s\n", e.what());
        return 1;
    }
}
