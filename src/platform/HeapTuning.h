// How the C library's allocator gives freed memory back to the system.
#pragma once

namespace kv {

// Sets, once per process, the thresholds of the allocator: blocks under
// 32 MiB come from the heap, and a heap gives memory back to the system only
// when more than 64 MiB of it lies free at its top. These are the highest
// values glibc's own adaptive thresholds move to, set from the start.
//
// Why: the service works on a thread per connection, and a thread's heap
// (glibc's per-thread arena) otherwise hands back every free of 64 KiB or
// more at once. SQLite frees such blocks at the end of every statement and
// transaction (a statement journal, a page cache), so each sale paid for
// madvise, a flush of the address translations on every processor, and the
// page faults of taking the same memory again: about two thirds of a
// receipt's processor time. Large replies (a catalogue of 20,000 products is
// 13 MB of JSON) were mapped afresh and faulted in page by page on every
// request, which made their time per product grow fourfold with their size.
// Safe to call from any thread, any number of times.
void KeepFreedHeapMemory();

}  // namespace kv
