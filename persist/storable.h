// What a save checks before it writes a byte: that the reader will take the
// record back.
#pragma once

class cCuemark;

// Raises the archive's genericException, as the reader does, for a tree that
// it would refuse: deeper than kMaxNestingDepth below root, or past the place
// bound as the reader counts the places of a record. The tree is walked as
// the writer writes it (sub-events, then children; each cuemark at its first
// place), so the answer is the reader's. Out of memory raises the
// framework's memory exception. Answers whether every cuemark below root
// stands in one place and root in none (cTreeShape), so that the writer meets
// each once and needs no table of the objects it wrote.
bool CheckStorable(const cCuemark& root);
