// Provided by the Win32 stand-in as a whole.
#pragma once

#include "windows.h"
