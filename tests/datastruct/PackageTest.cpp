#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datastruct/Package.h"

namespace {

char* BufferStart(const CPackage& p) {
    return p.GetPackageBuffer()->Data();
}

TEST(PackageTest, NewPackageHasNoBufferAndAnEmptyWindow) {
    CPackage p;
    EXPECT_EQ(nullptr, p.GetPackageBuffer());
    EXPECT_EQ(nullptr, p.Address());
    EXPECT_EQ(0, p.Length());
    EXPECT_EQ(1, p.GetRefCount());
    EXPECT_EQ(0u, p.GetActiveID());
    EXPECT_EQ(0, p.MakePackage());
    EXPECT_EQ(nullptr, p.AllocateMax());
    EXPECT_EQ(nullptr, p.Allocate(0));
    EXPECT_EQ(nullptr, p.Push(1));
    p.Clear();
    EXPECT_EQ(nullptr, p.Address());
}

TEST(PackageTest, HeadroomAllowsPushDownToBufferStartOnly) {
    CPackage p;
    p.ConstructAllocate(100, 20);
    EXPECT_EQ(120, p.GetPackageBuffer()->Length());
    EXPECT_EQ(20, p.GetReserve());
    // Clear: an empty window at the buffer's end.
    EXPECT_EQ(BufferStart(p) + 120, p.Address());
    EXPECT_EQ(0, p.Length());

    EXPECT_EQ(BufferStart(p) + 20, p.AllocateMax());
    EXPECT_EQ(100, p.Length());
    EXPECT_EQ(100, p.ValidPackage());

    EXPECT_EQ(BufferStart(p), p.Push(20));
    EXPECT_EQ(120, p.Length());
    EXPECT_EQ(nullptr, p.Push(1));
    EXPECT_EQ(BufferStart(p), p.Address());
    EXPECT_EQ(120, p.Length());

    EXPECT_EQ(nullptr, p.Push(0));
    EXPECT_EQ(nullptr, p.Push(-1));
    EXPECT_EQ(BufferStart(p), p.Address());
}

TEST(PackageTest, PopTruncateAndAllocateBounds) {
    CPackage p;
    p.ConstructAllocate(10, 4);
    char* head = p.AllocateMax();

    EXPECT_EQ(nullptr, p.Pop(11));  // one more than the window
    EXPECT_EQ(head, p.Address());
    EXPECT_EQ(10, p.Length());
    EXPECT_EQ(nullptr, p.Pop(-1));
    EXPECT_EQ(head, p.Pop(10));  // exactly the window: the old head, empty window
    EXPECT_EQ(0, p.Length());
    EXPECT_EQ(head + 10, p.Address());

    p.AllocateMax();
    struct Case {
        int n;
        int length;
    };
    const Case truncates[] = {{11, 10}, {10, 10}, {-1, 10}, {3, 3}, {0, 0}};
    for (const Case& c : truncates) {
        p.Truncate(c.n);
        EXPECT_EQ(c.length, p.Length()) << "Truncate(" << c.n << ")";
        EXPECT_EQ(head, p.Address());
    }

    p.AllocateMax();
    EXPECT_EQ(nullptr, p.Allocate(15));  // beyond the 14-byte buffer
    EXPECT_EQ(head, p.Address());
    EXPECT_EQ(10, p.Length());
    EXPECT_EQ(BufferStart(p), p.Allocate(14));  // the reserve is not consulted
    EXPECT_EQ(14, p.Length());
    EXPECT_EQ(BufferStart(p) + 9, p.Allocate(5));
    EXPECT_EQ(5, p.Length());
}

TEST(PackageTest, BufAddRefKeepsBytesAliveAfterOtherIsReleased) {
    auto* other = new CPackage;
    other->ConstructAllocate(8, 4);
    std::memcpy(other->AllocateMax(), "abcdefgh", 8);
    other->Pop(2);
    CPackageBuffer* buffer = other->GetPackageBuffer();

    CPackage p;
    p.ConstructAllocate(4, 0);  // released by BufAddRef
    p.BufAddRef(other);
    EXPECT_EQ(buffer, p.GetPackageBuffer());
    EXPECT_EQ(2, buffer->GetRefCount());
    EXPECT_EQ(other->Address(), p.Address());

    other->Release();  // deletes other; the buffer lives on
    EXPECT_EQ(1, buffer->GetRefCount());
    EXPECT_EQ("cdefgh", std::string(p.Address(), p.Length()));
    // The shared window's headroom is still there.
    EXPECT_EQ(std::string("ab"), std::string(p.Push(2), 2));

    // A package without buffer makes the window empty.
    CPackage empty;
    p.BufAddRef(&empty);
    EXPECT_EQ(nullptr, p.GetPackageBuffer());
    EXPECT_EQ(nullptr, p.Address());
    EXPECT_EQ(0, p.Length());
}

TEST(PackageTest, AttachBufferAndBufRelease) {
    auto* buffer = new CPackageBuffer(6);
    CPackage p;
    p.AttachBuffer(buffer);
    EXPECT_EQ(2, buffer->GetRefCount());
    EXPECT_EQ(buffer->Data(), p.Address());
    EXPECT_EQ(6, p.Length());
    p.AttachBuffer(buffer);  // the one held: still one reference for the package
    EXPECT_EQ(2, buffer->GetRefCount());
    buffer->Release();

    EXPECT_EQ(buffer, p.BufRelease());
    EXPECT_EQ(nullptr, p.GetPackageBuffer());
    EXPECT_EQ(nullptr, p.Address());
    EXPECT_EQ(0, p.Length());

    // Memory of the caller is never freed by the buffer.
    char memory[4] = {1, 2, 3, 4};
    auto* wrapped = new CPackageBuffer(memory, 4);
    EXPECT_FALSE(wrapped->IsOwner());
    p.AttachBuffer(wrapped);
    wrapped->Release();
    EXPECT_EQ(memory, p.Address());
}

TEST(PackageTest, SetDataWindowMayGrowBackOnlyToItsStart) {
    char memory[16] = "0123456789abcde";
    CPackage p;
    p.SetData(memory + 2, 10);
    EXPECT_EQ(memory + 2, p.Address());
    EXPECT_EQ(10, p.Length());
    EXPECT_EQ(memory + 2, p.Pop(4));
    EXPECT_EQ(memory + 2, p.Push(4));
    EXPECT_EQ(nullptr, p.Push(1));  // before the bytes it was given

    // Inside the held buffer the window may grow back to the buffer's start.
    CPackage q;
    q.ConstructAllocate(8, 8);
    q.SetData(BufferStart(q) + 8, 4);
    EXPECT_EQ(BufferStart(q), q.Push(8));
    EXPECT_EQ(nullptr, q.Push(1));
}

TEST(PackageTest, DupCopiesTheWindow) {
    CPackage source;
    source.ConstructAllocate(6, 0);
    std::memcpy(source.AllocateMax(), "wxyz12", 6);

    CPackage fits;
    fits.ConstructAllocate(10, 4);
    CPackageBuffer* kept = fits.GetPackageBuffer();
    fits.DupPackage(&source);
    EXPECT_EQ(kept, fits.GetPackageBuffer());
    EXPECT_EQ(BufferStart(fits) + 4, fits.Address());
    EXPECT_EQ("wxyz12", std::string(fits.Address(), fits.Length()));

    // Too little room behind the reserve: a new buffer that keeps the reserve.
    CPackage small;
    small.ConstructAllocate(2, 3);
    small.DupPackage(&source);
    EXPECT_EQ("wxyz12", std::string(small.Address(), small.Length()));
    EXPECT_EQ(BufferStart(small), small.Push(3));

    CPackage copy;
    copy.ConstructAllocate(1, 5);
    copy.DupPackageBuffer(&source);
    EXPECT_EQ(6, copy.GetPackageBuffer()->Length());
    EXPECT_EQ(5, copy.GetReserve());
    EXPECT_EQ("wxyz12", std::string(copy.Address(), copy.Length()));
    EXPECT_NE(source.Address(), copy.Address());
}

TEST(PackageTest, ReferenceCountsDeleteAtZero) {
    auto* p = new CPackage;
    p->ConstructAllocate(4, 0);
    p->AddRef();
    EXPECT_EQ(2, p->GetRefCount());
    p->Release();
    EXPECT_EQ(1, p->GetRefCount());
    p->Release();  // deleted with its buffer; the leak checker reports otherwise
}

}  // namespace
