// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef REPLACEDALLOCATION_H
#define REPLACEDALLOCATION_H

#include <cstddef>
#include <new>

// Replaces every form of the global operator new and delete with the
// including test's own allocate() and release(), declared before this is
// included. All forms, so that no allocation is freed by an operator of the
// other kind (the sanitizers report that as a mismatch).

void *operator new(std::size_t size)
{
    if (void *p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    if (void *p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }

#endif // REPLACEDALLOCATION_H
