/*
 * Answers two kinds of question for the search loops: which vector instructions the processor
 * offers, and how common a byte value is in machine code. Each processor question is settled on
 * its first call and kept in a function-local static, so later calls only read a bool, and threads
 * that arrive together wait for one initialisation. The byte questions read a constant table. No
 * function here needs another to have been called first.
 */
#include "patching/machine.h"

#include <cpuid.h>

namespace machine {
namespace {

// Measured over the code sections of a few hundred 64-bit PE DLLs.
constexpr std::uint16_t kCodeByteFrequency[256] = {
    14798,  1984,   805,   793,   757,  1179,   387,   258,   906,   203,   145,   137,   192,   701,   114,  3504,  // 00
      753,   286,    76,   106,   146,   673,    75,    67,   251,    60,    52,    52,    80,    87,    46,  1014,  // 10
      682,    56,    68,    44,  3101,   240,    43,    42,   558,   128,    63,    52,    85,    93,   224,    60,  // 20
      541,   605,    46,    68,    70,    85,    45,    47,   422,   255,    50,    78,   107,   109,    46,    50,  // 30
      642,  1288,   118,   303,  1777,   475,   161,   102,  6524,   524,    79,   124,  2121,   225,    83,    65,  // 40
      381,   165,    62,   313,   453,   199,   271,   225,   259,   164,    66,   356,   293,   223,   335,   245,  // 50
      216,    42,    45,   107,    94,   129,  1079,    40,   156,    56,    40,    49,   159,    42,    93,    90,  // 60
      151,    51,    87,    75,   598,   442,    80,    64,   144,    58,    46,    63,   168,    51,    85,    68,  // 70
      465,   249,    71,  1507,  1227,   987,    84,    77,   212,  4143,    42,  2038,   188,  2108,    60,    47,  // 80
     1988,    50,    40,    55,   221,    55,    45,    39,   100,    40,    36,    34,    84,    38,    36,    39,  // 90
      100,    37,    34,    38,    71,    54,    61,    33,   123,    41,    44,    42,    71,    39,    36,    56,  // A0
      102,    43,    37,    39,    80,    38,   290,   229,   335,   377,   260,    65,   117,    52,    69,    66,  // B0
      908,   397,   274,   731,   496,   120,   253,   498,   180,   309,   101,   152,   123,    74,   104,    77,  // C0
      231,   136,   306,   126,    60,    97,   136,    92,   207,   239,   135,   128,    51,    51,    53,    53,  // D0
      230,   106,   118,    59,    77,    58,    54,    57,  1130,   687,   140,   318,   379,   114,    63,   116,  // E0
      199,   201,   252,   493,    63,    64,   480,   117,   291,   197,   202,   121,   154,   199,   391,  4347,  // F0
};

}  // namespace

// __builtin_cpu_init reads the processor here: the runtime's own start-up may not have yet.
bool HasSsse3() {
    // The comma operator finishes the initialisation before the feature is tested; in the other
    // order the test could read a processor record not yet filled in.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return has;
}

bool HasAvx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return has;
}

// Not every compiler's __builtin_cpu_supports knows "sha": the processor's leaf 7 says it, in
// bit 29 of EBX.
bool HasSha() {
    // __get_cpuid_count returns 0 where the processor has no leaf 7. The && then stops before b is
    // looked at, and the answer is false.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0;
    }();
    return has;
}

// An 8-bit value cannot pass 255, so the 256 entries need no range check.
std::uint16_t CodeByteFrequency(std::uint8_t value) { return kCodeByteFrequency[value]; }

// The entry for 0x48 is 6524, which gives 0.06524: about one byte in fifteen.
double CodeByteShare(std::uint8_t value) { return kCodeByteFrequency[value] / 100000.0; }

}  // namespace machine
