// multiversion.h - builds hot loops for wider vector units too, picked at run time.
#pragma once

// Each marked function is compiled twice on x86-64, for the baseline and for
// AVX2, and the loader picks one for the machine it runs on. Both clones run
// the same operations in the same order (FMA stays off: -ffp-contract=off), so
// the bits are the same; elsewhere the one baseline build is used.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SR_NO_MULTIVERSION) && \
    !defined(__SANITIZE_ADDRESS__)
#define SR_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define SR_MULTIVERSION
#endif
