// CCacheList: a first-in first-out byte store made of fixed-size blocks. Whole objects are copied
// in at the back and consumed at the front; an object never spans two blocks, so objects come out
// again in the order and with the lengths in which they went in.
//
// One emptied block is kept aside and taken again for the next new block, so that a store that
// keeps swinging between one block and two (a send cache filled and drained in turns) allocates
// nothing once it has grown.
//
// No lock: one thread at a time, or an owner (the cached flow, the channel's send cache) that
// locks around it.
#ifndef QOMET_DATASTRUCT_CACHELIST_H
#define QOMET_DATASTRUCT_CACHELIST_H

class CCacheList {
public:
    // One empty block of blockSize bytes.
    explicit CCacheList(int blockSize);
    virtual ~CCacheList();
    CCacheList(const CCacheList&) = delete;
    CCacheList& operator=(const CCacheList&) = delete;

    // Copies length bytes behind the unread bytes of the last block when they fit there, at the
    // start of the last block when it holds nothing unread, else at the start of a new block.
    // Returns where the bytes now lie. REQUIRES: 0 <= length <= the block size.
    char* PushBack(const void* data, int length);

    // The first unread byte of the first block, with length lowered to that block's unread count
    // when it was larger; null (length unchanged) when the first block holds nothing unread.
    char* GetData(int& length);

    bool IsEmpty() const { return m_first->unread <= 0; }

    // Consumes up to length bytes of the first block only; lets that block go once it is empty
    // and another follows (kept aside when none is, else freed). Returns the number of bytes
    // consumed.
    int PopFront(int length);

    // Consumes everything; every block but the last is let go as by PopFront.
    void Clear();

    int GetBlockSize() const { return m_blockSize; }

private:
    struct TBlock {
        int capacity;
        char* bytes;  // capacity bytes, owned
        int unread;   // bytes from read onwards
        char* read;   // first unread byte
        TBlock* next;
    };
    static TBlock* NewBlock(int capacity);
    static void FreeBlock(TBlock* block);
    // The block kept aside, emptied, or a new one.
    TBlock* TakeBlock();
    // Keeps block aside when no other is, else frees it.
    void PutBlock(TBlock* block);

    TBlock* m_first;
    TBlock* m_last;
    TBlock* m_spare;  // an emptied block kept for reuse, or null
    int m_blockSize;
};

#endif
