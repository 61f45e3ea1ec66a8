// The password text scrambler and the heartbeat user name setting.
//
// PWDEncode and PWDDecode are a reversible obfuscation, not encryption: they turn a password into
// letters and digits by a fixed transform that anyone with this code (or a few samples) undoes.
// They protect nothing; never rely on them to keep a password secret.
#ifndef QOMET_UTILITY_PASSWORDTEXT_H
#define QOMET_UTILITY_PASSWORDTEXT_H

// Writes two letters or digits per character of plain into out, then a terminating zero (out
// holds 2 x strlen(plain) + 1 bytes). Returns true.
bool PWDEncode(const char* plain, char* out);
// Undoes PWDEncode into out (strlen(text) / 2 + 1 bytes). False, with out incomplete, when the
// length is odd, a character is not a letter or digit, or a decoded character is not printable.
bool PWDDecode(const char* text, char* out);

// One character of the scrambler's alphabet for a value 0..61; false for any other value.
bool PWDEncode(char value, char* out);
// The value 0..61 of one alphabet character; false for a character outside the alphabet.
bool PWDDecode(char c, unsigned char* out);

// Length of the heartbeat user name.
constexpr int kHBUserLength = 6;

// Writes the heartbeat user name, six upper-case letters or digits, into out without a
// terminating zero (callers pass a zero-filled buffer of at least seven bytes). "HBUSER" unless
// SetHBUser chose another.
void GetHBUser(char* out);
// Sets the heartbeat user name: exactly six ASCII letters or digits, stored upper-case. False,
// leaving the setting as it was, for anything else. Any thread may call.
bool SetHBUser(const char* name);

#endif
