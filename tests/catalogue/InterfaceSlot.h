// The virtual-table slot of an interface function, read from its member-function pointer, for
// the tests of the interfaces that applications and the library call by slot.
#ifndef QOMET_TESTS_CATALOGUE_INTERFACESLOT_H
#define QOMET_TESTS_CATALOGUE_INTERFACESLOT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Itanium C++ ABI (x86-64): a pointer to a virtual member function holds 1 plus the function's
// byte offset in the virtual table, then a this-adjustment, 0 for a class without bases.
template <typename MemberFunction>
long SlotOf(MemberFunction function) {
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(function) == sizeof(rep), "not an Itanium member-function pointer");
    std::memcpy(&rep, &function, sizeof(rep));
    if ((rep.ptr & 1) == 0 || rep.adj != 0) {
        return -1;  // not a virtual function of the class itself
    }
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

// A slot written down apart from the operation table, beside the slot read from the function, so
// that a row moved in the table is caught.
struct TKnownSlot {
    long slot;
    long actual;
    const char* name;
};

template <std::size_t N>
void ExpectSlots(const TKnownSlot (&cases)[N]) {
    for (const TKnownSlot& c : cases) {
        EXPECT_EQ(c.slot, c.actual) << c.name;
    }
}

#endif
