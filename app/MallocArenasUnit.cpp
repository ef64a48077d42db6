/*
 * Sets glibc's limit on malloc arenas and ignores mallopt's result.
 */
#include "MallocArenasUnit.h"

#include <malloc.h>

void BoundMallocArenas() { ::mallopt(M_ARENA_MAX, ConnectionMallocArenas); }
