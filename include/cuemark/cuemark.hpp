// A C++ face for hosts over the library's interfaces, header-only: handles that
// hold references, UTF-8 texts, exact times, ranges over sub-events, children and
// links, saving and loading in one call, and failures as exceptions that carry
// the result. Every handle gives its raw interface with Get(); nothing here is
// exported by the module.
//
//     cuemark::Module::Load().Register();            // CoCreateInstance finds it now
//     cuemark::Event programme = cuemark::Event::New();
//     cuemark::Event scene = programme.Add("Scene 1", cuemark::Seconds(0), cuemark::Seconds(8));
//     for (const auto& [event, depth] : programme.Walk())
//         std::printf("%*s%s\n", 2 * depth, "", event.Name().c_str());
//     programme.Save("programme.cue");
//
// The face is split by topic, each header included here: error.hpp (Error,
// Check, Ref), time.hpp (Time), text.hpp (UTF-8 and the code pages),
// event.hpp (Event), ranges.hpp (walks, children, links), files.hpp (saving
// and loading) and module.hpp (Module).
#pragma once

#include "cuemark/error.hpp"
#include "cuemark/event.hpp"
#include "cuemark/files.hpp"
#include "cuemark/module.hpp"
#include "cuemark/ranges.hpp"
#include "cuemark/text.hpp"
#include "cuemark/time.hpp"
