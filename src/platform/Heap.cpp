#include "platform/Heap.h"

#include <malloc.h>

namespace Heap {

void releaseFreeMemory()
{
    // glibc trims every arena, not only the main one, and returns whole free pages inside them too.
    malloc_trim(0);
}

}  // namespace Heap
