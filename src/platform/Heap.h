#pragma once

// The process's heap as a whole.
namespace Heap {

// Gives the memory that freed allocations left behind, in every thread's pool, back to the system.
// Worth it after a burst of work spread over several threads: each thread allocates from a pool of its
// own, and what those pools free stays with the process until it is asked for again or handed back.
void releaseFreeMemory();

}  // namespace Heap
