#pragma once

// The vocabulary constants are made before every other static object of
// the core library, so code that runs while the library loads (other
// static objects, resource registration) already sees their texts.
#if defined(__GNUC__)
#define KARNEL_VOCABULARY_INIT __attribute__((init_priority(101)))
#else
#define KARNEL_VOCABULARY_INIT
#endif
