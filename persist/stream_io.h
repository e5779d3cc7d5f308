// Reading and writing a cuemark's record on a COM stream, shared by both
// persistence interfaces: a stream file attached without a reference, an
// archive with a 4096-byte buffer, and after a read the fix-ups of parents and
// links. Failures are raised (framework or family exceptions) for the caller's
// frame; the stream is never released here.
#pragma once

#include <windows.h>

class cCuemark;

// Reads one record into pCuemark from the stream's position, restores the
// parent pointers (marking every cuemark reached modified) and resolves the
// links of the sub-event tree. On success the stream stands right after the
// record. A failed read leaves what was read in the object.
void ReadCuemarkFromStream(cCuemark* pCuemark, IStream* pStm);

// Writes pCuemark's record at the stream's position; no commit. The callers
// first make sure that the reader will take it back (persist/storable.h),
// which also tells whether the tree shares nothing: the archive then keeps
// no table of the cuemarks it wrote.
void WriteCuemarkToStream(cCuemark* pCuemark, IStream* pStm, bool bSharesNothing);
