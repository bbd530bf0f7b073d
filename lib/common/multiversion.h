// multiversion.h - builds hot loops for wider vector units too, picked at run time.
#pragma once

// Each marked function is compiled twice on x86-64, for the baseline and for
// AVX2 (three times for the _WIDE ones: AVX-512 too), and the loader picks one
// for the machine it runs on. Both clones run
// the same operations in the same order (FMA stays off: -ffp-contract=off), so
// the bits are the same; elsewhere the one baseline build is used. The
// sanitizers' runtimes are not ready when the loader picks, so their builds
// take the baseline only.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SR_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SR_NO_MULTIVERSION) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) &&          \
    !defined(SR_THREAD_SANITIZER)
#define SR_MULTIVERSION __attribute__((target_clones("avx2", "default")))
// For loops whose lanes are independent doubles, AVX-512 too.
#define SR_MULTIVERSION_WIDE __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SR_MULTIVERSION
#define SR_MULTIVERSION_WIDE
#endif
