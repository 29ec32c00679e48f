// Internal: the lock annotations that clang's thread-safety analysis (-Wthread-safety) checks.
//
// Under clang they expand to its capability attributes; under any other compiler to nothing, so
// they cost nothing and change no code. A field names the lock that guards it (GUARDED_BY), a
// member the lock its caller must hold (REQUIRES) or must not hold (EXCLUDES), a locking member
// what it takes or gives back (ACQUIRE, RELEASE). The tsa stage of scripts/test.sh builds src/
// with these warnings as errors.
#ifndef TOLVANE_BASE_THREADSAFETY_H
#define TOLVANE_BASE_THREADSAFETY_H

#if defined(__clang__)
#define TOLVANE_TSA(x) __attribute__((x))
#else
#define TOLVANE_TSA(x)
#endif

#define TOLVANE_CAPABILITY(name) TOLVANE_TSA(capability(name))
#define TOLVANE_SCOPED_CAPABILITY TOLVANE_TSA(scoped_lockable)
#define TOLVANE_GUARDED_BY(x) TOLVANE_TSA(guarded_by(x))
#define TOLVANE_PT_GUARDED_BY(x) TOLVANE_TSA(pt_guarded_by(x))
#define TOLVANE_REQUIRES(...) TOLVANE_TSA(requires_capability(__VA_ARGS__))
#define TOLVANE_EXCLUDES(...) TOLVANE_TSA(locks_excluded(__VA_ARGS__))
#define TOLVANE_ACQUIRE(...) TOLVANE_TSA(acquire_capability(__VA_ARGS__))
#define TOLVANE_RELEASE(...) TOLVANE_TSA(release_capability(__VA_ARGS__))
#define TOLVANE_NO_THREAD_SAFETY_ANALYSIS TOLVANE_TSA(no_thread_safety_analysis)

#endif
