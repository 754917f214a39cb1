// Inlining the codec's hot paths insist on: the forms' bodies are compiled into each form's own
// function, under its instruction sets, and a call there would cost the chain it sits on.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define XELO_ALWAYS_INLINE inline __attribute__((always_inline))
#define XELO_LAMBDA_INLINE __attribute__((always_inline))
#define XELO_NOINLINE __attribute__((noinline))
#else
#define XELO_ALWAYS_INLINE inline
#define XELO_LAMBDA_INLINE
#define XELO_NOINLINE
#endif
