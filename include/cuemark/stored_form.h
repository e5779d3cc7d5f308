// The names and bounds of a cuemark's stored form, defined once for the module
// and its hosts.
#pragma once

#include <windows.h>

// The stream of a structured storage that holds a cuemark's record.
constexpr OLECHAR kCuemarkStreamName[] = OLESTR("Cuemark Data");

// How many levels of sub-events and children below the root a record may hold:
// the module refuses to write or read a deeper tree.
constexpr UINT kCuemarkMaxNesting = 256;
