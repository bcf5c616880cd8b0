#pragma once

// Marks a function whose loops the compiler vectorises only with AVX2 (comparisons of doubles that end in
// integers): on x86-64 Linux it is compiled twice, for AVX2 and for the baseline, and the dynamic loader
// picks the build the processor runs; elsewhere it is compiled once. Both builds give the same results.

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define VELMORA_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define VELMORA_VECTOR_CLONES
#endif
