// The Win32 stand-in as one header, under the name sources include on Windows.
#pragma once

#include "win32/types.h"
#include "win32/guid.h"
#include "win32/unknown.h"
#include "win32/memory.h"
#include "win32/bstr.h"
#include "win32/variant.h"
#include "win32/stream.h"
#include "win32/storage.h"
#include "win32/persist.h"
#include "win32/lockbytes.h"
#include "win32/runtime.h"
#include "win32/registry.h"
#include "win32/text.h"
#include "win32/message.h"
