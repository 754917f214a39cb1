// Interposes malloc and friends in the benchmark program and forwards them to glibc's own
// entry points, counting usable bytes. Every codec in the process, ours and the peers, allocates
// through these, so one mechanism measures them all.
#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};
std::atomic<size_t> markBase{0};
std::atomic<bool> active{false};

void added(void* p) {
    if (p == nullptr) return;
    active.store(true, std::memory_order_relaxed);
    size_t now =
        held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void removed(void* p) {
    if (p != nullptr) held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    added(p);
    return p;
}

void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    added(p);
    return p;
}

void* realloc(void* old, size_t n) {
    removed(old);
    void* p = __libc_realloc(old, n);
    if (p != nullptr) {
        added(p);
    } else if (old != nullptr && n != 0) {
        added(old);  // a failed realloc keeps the old block
    }
    return p;
}

void free(void* p) {
    removed(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    added(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

}  // extern "C"

namespace bench {

void heapMark() {
    markBase.store(held.load());
    peak.store(markBase.load());
}
size_t heapPeakSinceMark() {
    size_t p = peak.load();
    size_t base = markBase.load();
    return p > base ? p - base : 0;
}
bool heapCounting() { return active.load(); }

}  // namespace bench
