// Test-only allocation failure: this executable replaces the global operator
// new so that one chosen allocation fails while those around it succeed (the
// exception objects that report the failure are allocated too).
#pragma once

namespace fail_next_new {

// The nth allocation from now (1 for the next one) fails, once.
void FailNth(int n);
// Cancels a failure that has not happened yet.
void Cancel();

}  // namespace fail_next_new
