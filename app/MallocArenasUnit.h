#pragma once
// The malloc arenas of a server process. The listener runs one thread per connection and
// holds idle connections; glibc gives a thread that finds the arenas busy an arena of its own,
// so each held connection's thread would otherwise soon have an arena of its own and the
// address space of held connections grow by an arena each (bench/doorlock-issue-load.sh
// measures the address space of 500 held connections against its goal).

// The malloc arenas the process may create (each reserves 64 MiB of address space).
constexpr int ConnectionMallocArenas = 4;

// Bounds the process's malloc arenas to ConnectionMallocArenas (mallopt M_ARENA_MAX). Main
// thread, at the program's start, before any other thread exists. Never fails: malloc keeps
// its own bound when it refuses the setting.
void BoundMallocArenas();
