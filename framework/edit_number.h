// How the settings dialogs read a number from an edit box: the unsigned rule of
// the platform's dialog manager, done in the module's own code so that every
// platform gives the same result.
#pragma once

#include <cstdint>

namespace velune {

// Leading spaces are skipped, then the decimal digits up to the first other
// character are read. Text without a digit at that point (empty text, letters,
// a sign) gives 0, and so does a number above 4294967295. Leading zeros do not
// count toward that limit. Anything after the digits is ignored.
uint32_t EditTextToUnsigned(const char* text);

// The 32 bits of the unsigned reading, stored unchanged into a signed field:
// "4294967295" becomes -1.
int32_t EditTextToField(const char* text);

}  // namespace velune
