// CUFStringType<N>: a fixed text of at most N characters and a terminator, held by value.
// Assigning a longer text keeps its first N characters. Values compare by byte-wise string
// comparison, so the type serves as the key of an ordered map.
#ifndef QOMET_DATASTRUCT_UFSTRINGTYPE_H
#define QOMET_DATASTRUCT_UFSTRINGTYPE_H

#include <cstring>

template <int N>
class CUFStringType {
    static_assert(N > 0, "CUFStringType needs room for at least one character");

public:
    CUFStringType() { m_text[0] = '\0'; }
    CUFStringType(const char* text) { Assign(text); }  // NOLINT: converts like a text

    CUFStringType& operator=(const char* text) {
        Assign(text);
        return *this;
    }

    const char* GetValue() const { return m_text; }

    // Byte-wise comparison, as strcmp.
    int Compare(const CUFStringType& other) const { return std::strcmp(m_text, other.m_text); }

    bool operator==(const CUFStringType& other) const { return Compare(other) == 0; }
    bool operator!=(const CUFStringType& other) const { return Compare(other) != 0; }
    bool operator<(const CUFStringType& other) const { return Compare(other) < 0; }
    bool operator>(const CUFStringType& other) const { return Compare(other) > 0; }
    bool operator<=(const CUFStringType& other) const { return Compare(other) <= 0; }
    bool operator>=(const CUFStringType& other) const { return Compare(other) >= 0; }

private:
    // A null text is taken as the empty text.
    void Assign(const char* text) {
        size_t n = text == nullptr ? 0 : strnlen(text, N);
        if (n > 0) std::memcpy(m_text, text, n);
        m_text[n] = '\0';
    }

    char m_text[N + 1];
};

#endif
