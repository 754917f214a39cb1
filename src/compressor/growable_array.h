// Heap storage for the instance's result buffers. Unlike std::vector it can grow without
// writing a byte: the compress buffer is fully written by the encoder before anyone reads it,
// and value storage comes zeroed from calloc, whose fresh pages cost nothing until touched. It
// remembers how far its elements may be non-zero (the dirty mark), so that re-zeroing after a
// call costs what earlier calls wrote, not what a block's header claims. Storage only grows; it
// is given back when the array is destroyed.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace xelo {

template <typename T>
class GrowableArray {
public:
    GrowableArray() = default;
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;
    ~GrowableArray() { std::free(data_); }

    T* data() { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }

    void clear() { size_ = 0; }  // keeps the storage

    // Room for n elements of unspecified contents. False, with the array as it was, when the
    // storage cannot be had.
    bool reserve(uint64_t n) { return n <= capacity_ || replaceStorage(n, false); }

    // Room for n elements, every one at or past the dirty mark reading zero.
    bool reserveZeroed(uint64_t n) { return n <= capacity_ || replaceStorage(n, true); }

    // The first `written` elements were just stored; makes elements written..length-1 read zero
    // and sets the size to length. Needs reserveZeroed(max(written, length)) first.
    void settleZeroTail(size_t written, size_t length) {
        assert(written <= capacity_ && length <= capacity_);
        size_t clearEnd = std::min(dirty_, length);
        if (written < clearEnd) std::memset(data_ + written, 0, (clearEnd - written) * sizeof(T));
        dirty_ = dirty_ > length ? std::max(dirty_, written) : written;
        size_ = length;
    }

    // Sets the size after the caller wrote every element below n.
    void setWritten(size_t n) {
        assert(n <= capacity_);
        dirty_ = std::max(dirty_, n);
        size_ = n;
    }

private:
    bool replaceStorage(uint64_t n, bool zeroed) {
        // Grow by half again so that slowly growing calls do not allocate every time, but settle
        // for exactly n when the larger request cannot be had.
        uint64_t grown = std::max<uint64_t>(n, uint64_t{capacity_} + capacity_ / 2);
        T* fresh = allocate(grown, zeroed);
        if (fresh == nullptr && grown != n) {
            grown = n;
            fresh = allocate(grown, zeroed);
        }
        if (fresh == nullptr) return false;
        std::free(data_);
        data_ = fresh;
        capacity_ = size_t(grown);
        size_ = 0;
        dirty_ = zeroed ? 0 : capacity_;
        return true;
    }

    static T* allocate(uint64_t n, bool zeroed) {
        if (n > SIZE_MAX / sizeof(T)) return nullptr;
        void* p = zeroed ? std::calloc(size_t(n), sizeof(T)) : std::malloc(size_t(n) * sizeof(T));
        return static_cast<T*>(p);
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t dirty_ = 0;  // elements at or past this index read zero
};

}  // namespace xelo
