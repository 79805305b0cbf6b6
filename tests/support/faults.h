// Faults that the kernel raises in the process that makes them: for the fault shim
// (FAULT_AT_GETCHAR), and for the tests, which learn from a child of their own which
// signal each one raises on this machine (a trap is SIGILL on x86-64 and SIGTRAP on
// arm64; a division by zero raises nothing on arm64).
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace faults {

// A store through a null pointer that the compiler cannot see is null.
inline void store_through_null() {
  volatile int* volatile where = nullptr;
  *where = 1;
}

// Both read through volatile, so that no division is worked out beforehand (1 / x is
// a comparison to the compiler).
inline void divide_by_zero() {
  volatile int one = 1, zero = 0;
  volatile int quotient = one / zero;
  (void)quotient;
}

inline void trap() { __builtin_trap(); }

// A read of a mapped page past the end of its file (an empty one in memory): SIGBUS.
inline void read_past_the_end() {
  const int fd = memfd_create("fault", 0);
  if (fd < 0) return;
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (page == MAP_FAILED) return;
  (void)page[0];
}

// Frames of 4 KiB until the stack runs out (8 TiB of them would end it otherwise); the
// addition after the call keeps it from being a jump.
__attribute__((noinline)) inline int deeper(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return depth == INT_MAX ? 0 : deeper(depth + 1) + frame[0];
}

inline void overflow_the_stack() { (void)deeper(0); }

struct Fault {
  const char* name;
  void (*make)();
};

inline const Fault ALL[] = {{"null", store_through_null}, {"divide", divide_by_zero}, {"trap", trap},
                            {"bus", read_past_the_end},   {"stack", overflow_the_stack}, {"abort", abort}};

inline const Fault* named(const char* name) {
  for (const Fault& fault : ALL)
    if (strcmp(fault.name, name) == 0) return &fault;
  return nullptr;
}

}  // namespace faults
