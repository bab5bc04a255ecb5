// The allocator's settings, read by jemalloc when the process starts (MALLOC_CONF in the environment still
// overrides them). Only linked into the server when it is built with jemalloc.
//
// - narenas: jemalloc's default is four arenas per core, each keeping its own free pages and metadata; with 64
//   request workers that is the larger part of the allocator's own memory. The workers' small allocations come
//   from their thread caches, so eight arenas give the same speed for far less memory.
// - dirty_decay_ms: freed pages go back to the system after about a second instead of ten, so that the memory
//   a heavy answer (the accountant's workbook) took does not stay with the process.
// - background_thread: that return happens on one thread of jemalloc's own, not in the middle of a request.

// jemalloc looks this symbol up by name; it must have C linkage and external visibility.
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern const char* const malloc_conf;
const char* const malloc_conf =
    "narenas:8,dirty_decay_ms:1000,muzzy_decay_ms:0,background_thread:true,max_background_threads:1";
}
