// CHashMap: a chained hash map with a bucket count fixed at construction (bucket = hash of the
// key modulo the bucket count). Insert puts the new entry at the head of its bucket's chain
// without looking for an equal key: callers look up first when keys must be unique. Find takes
// the first entry with the key. Removed nodes go to a free list that later insertions reuse.
// Iteration runs bucket by bucket from 0, each chain from its most recent entry.
//
// The map never owns its values. No lock: one thread at a time, or its owner locks around it.
#ifndef QOMET_DATASTRUCT_HASHMAP_H
#define QOMET_DATASTRUCT_HASHMAP_H

#include <cstddef>

// Hash policy for integer keys: the key itself.
struct HashInt {
    unsigned int operator()(unsigned int key) const { return key; }
};

template <class K, class V, class H>
class CHashMap {
public:
    struct TNode {
        K key;
        V value;
        TNode* next;
    };

    // Forward iterator over the entries in bucket order. Removing the entry it stands on ends
    // its validity; restart from begin() after a removal.
    class iterator {
    public:
        iterator() : m_map(nullptr), m_bucket(0), m_node(nullptr) {}
        TNode& operator*() const { return *m_node; }
        TNode* operator->() const { return m_node; }
        iterator& operator++() {
            m_node = m_node->next;
            if (m_node == nullptr) SkipEmpty(m_bucket + 1);
            return *this;
        }
        bool operator==(const iterator& other) const { return m_node == other.m_node; }
        bool operator!=(const iterator& other) const { return m_node != other.m_node; }

    private:
        friend class CHashMap;
        iterator(const CHashMap* map, int bucket) : m_map(map), m_bucket(bucket), m_node(nullptr) {
            SkipEmpty(bucket);
        }
        // Stands on the head of the first non-empty bucket from bucket on, or on the end.
        void SkipEmpty(int bucket) {
            for (m_bucket = bucket; m_bucket < m_map->m_bucketCount; m_bucket++) {
                m_node = m_map->m_buckets[m_bucket];
                if (m_node != nullptr) return;
            }
            m_node = nullptr;
        }
        const CHashMap* m_map;
        int m_bucket;
        TNode* m_node;
    };

    // REQUIRES: bucketCount > 0.
    explicit CHashMap(int bucketCount)
        : m_bucketCount(bucketCount > 0 ? bucketCount : 1),
          m_buckets(new TNode*[m_bucketCount]()),
          m_freeList(nullptr),
          m_count(0) {}

    virtual ~CHashMap() {
        Clear();
        delete[] m_buckets;
    }

    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    // Adds an entry at the head of its bucket's chain, even when the key is already there.
    void Insert(const K& key, const V& value) {
        TNode* node = m_freeList;
        if (node != nullptr) {
            m_freeList = node->next;
        } else {
            node = new TNode;
        }
        node->key = key;
        node->value = value;
        TNode*& head = m_buckets[Bucket(key)];
        node->next = head;
        head = node;
        m_count++;
    }

    // The value of the first entry with the key, or null.
    V* Find(const K& key) const {
        for (TNode* node = m_buckets[Bucket(key)]; node != nullptr; node = node->next)
            if (node->key == key) return &node->value;
        return nullptr;
    }

    // Removes the first entry with the key; false when there is none.
    bool Remove(const K& key) {
        for (TNode** link = &m_buckets[Bucket(key)]; *link != nullptr; link = &(*link)->next) {
            TNode* node = *link;
            if (node->key == key) {
                *link = node->next;
                node->next = m_freeList;
                m_freeList = node;
                m_count--;
                return true;
            }
        }
        return false;
    }

    // Empties the buckets and releases every node, the free ones included.
    void Clear() {
        for (int i = 0; i < m_bucketCount; i++) {
            FreeChain(m_buckets[i]);
            m_buckets[i] = nullptr;
        }
        FreeChain(m_freeList);
        m_freeList = nullptr;
        m_count = 0;
    }

    int GetCount() const { return m_count; }
    int GetBucketCount() const { return m_bucketCount; }

    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(); }

private:
    int Bucket(const K& key) const {
        return static_cast<int>(static_cast<unsigned int>(H()(key)) %
                                static_cast<unsigned int>(m_bucketCount));
    }
    static void FreeChain(TNode* node) {
        while (node != nullptr) {
            TNode* next = node->next;
            delete node;
            node = next;
        }
    }

    int m_bucketCount;
    TNode** m_buckets;
    TNode* m_freeList;
    int m_count;
};

#endif
