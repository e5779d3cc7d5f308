// A host that builds a small programme, three scenes of shots with a link
// between two scenes, and saves it into the file named on the command line.
#include <cstdio>
#include <string>

#include <cuemark/cuemark.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: build_timeline FILE\n");
        return 2;
    }
    CoInitialize(nullptr);
    try {
        cuemark::Module::Load(CUEMARK_MODULE_PATH).Register();

        const cuemark::Event programme = cuemark::Event::New();
        programme.SetName("Evening programme");
        cuemark::Event scenes[3];
        for (int i = 0; i < 3; ++i) {
            const double start = 60.0 * i;
            scenes[i] = programme.Add("Scene " + std::to_string(i + 1), cuemark::Seconds(start),
                                      cuemark::Seconds(50));
            for (int j = 0; j < 3; ++j)
                scenes[i].Add("Shot " + std::to_string(i + 1) + "." + std::to_string(j + 1),
                              cuemark::Seconds(start + 15 * j), cuemark::Seconds(12.5));
        }
        // The closing scene answers the opening one.
        scenes[0].Links().Add(scenes[2]);
        if (!scenes[1].SetDescription("Interview – Café Müller"))
            std::fprintf(stderr, "build_timeline: the description lost characters\n");

        programme.Save(argv[1]);
        std::printf("saved \"%s\" with %zu scenes into %s\n", programme.Name().c_str(),
                    programme.SubEvents().size(), argv[1]);
        return 0;
    } catch (const cuemark::Error& e) {
        std::fprintf(stderr, "build_timeline: %s\n", e.what());
        return 1;
    }
}
