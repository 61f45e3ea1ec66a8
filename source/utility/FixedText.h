// Copies of text into the fixed-width character members of records. Two contracts, named for
// what they leave behind:
//   CopyTerminated  at most N-1 characters, then NUL to the end: the member is always a C text;
//   CopyFullWidth   at most N characters, then NUL to the end: a text as wide as the member keeps
//                   no terminator, as members whose readers bound them by their width allow.
// Both read the source up to its terminator or the width, whichever comes first; a null source
// is the empty text. Source and member may overlap (the bytes are moved, not copied). A buffer
// whose width is known only at run time takes CopyTerminated with the width given.
#ifndef QOMET_UTILITY_FIXEDTEXT_H
#define QOMET_UTILITY_FIXEDTEXT_H

#include <cstddef>
#include <cstring>

namespace fixedtext_detail {
inline void Copy(char* to, size_t width, const char* from, size_t most) {
    size_t length = from == nullptr ? 0 : strnlen(from, most);
    std::memmove(to, from == nullptr ? to : from, length);
    std::memset(to + length, 0, width - length);
}
}  // namespace fixedtext_detail

template <size_t N>
void CopyTerminated(char (&to)[N], const char* from) {
    static_assert(N > 0, "a member of no width");
    fixedtext_detail::Copy(to, N, from, N - 1);
}

// REQUIRES: width > 0.
inline void CopyTerminated(char* to, size_t width, const char* from) {
    fixedtext_detail::Copy(to, width, from, width - 1);
}

template <size_t N>
void CopyFullWidth(char (&to)[N], const char* from) {
    fixedtext_detail::Copy(to, N, from, N);
}

#endif
