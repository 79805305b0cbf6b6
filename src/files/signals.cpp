// Files, inside: the cleanup signals' handler, its alternate stack, and the kernel's mask
// of them. What the handler calls is async-signal-safe, after a fault as well.
#include "files/signals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace reachback::files::signals {

namespace {

// ---- The set

// By exclusion from signal(7)'s table: what is left ends the process by default (Term or
// Core), and can be caught.
constexpr bool cleanup_signal(int signal_number) {
  switch (signal_number) {
    case SIGKILL: case SIGSTOP:                                // nothing catches them
    case SIGTSTP: case SIGTTIN: case SIGTTOU:                  // they stop the process
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:    // ignored by default
    case SIGPIPE: case SIGXFSZ:                                // ignored by the layer
      return false;
    default:
      return signal_number >= 1 && signal_number < _NSIG;
  }
}

constexpr unsigned WORD_BITS = 8 * sizeof(unsigned long);

// Signal s is bit (s - 1) of the kernel's mask, in words of unsigned long.
struct KernelMask {
  unsigned long words[KERNEL_MASK_WORDS];
};

constexpr KernelMask cleanup_mask() {
  KernelMask mask{};
  for (int s = 1; s < _NSIG; ++s) {
    const auto bit = static_cast<unsigned>(s - 1);
    if (cleanup_signal(s)) mask.words[bit / WORD_BITS] |= 1ul << (bit % WORD_BITS);
  }
  return mask;
}

constexpr KernelMask CLEANUP_MASK = cleanup_mask();

// ---- The handler

// Room for the kernel's struct sigaction on any machine (32 bytes on x86-64); all zero
// is SIG_DFL with no flags, no mask and no restorer.
constexpr std::size_t RAW_ACTION_BYTES = 256;

// What a cleanup signal did before the layer took it, where that was a handler of
// someone else's (a sanitizer's), to be run after the cleanup.
struct Previous {
  void (*plain)(int) = nullptr;
  void (*with_info)(int, siginfo_t*, void*) = nullptr;
};

void (*cleanup_call)() = nullptr;
Previous previous[_NSIG];

void block_all_raw() { syscall(SYS_rt_sigprocmask, SIG_BLOCK, CLEANUP_MASK.words, nullptr, KERNEL_MASK_BYTES); }

extern "C" void on_cleanup_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  block_all_raw();  // 32 and 33 too, which sa_mask cannot hold
  if (cleanup_call != nullptr) cleanup_call();
  const Previous& before = previous[signal_number];
  if (before.with_info != nullptr) before.with_info(signal_number, info, context);
  if (before.plain != nullptr) before.plain(signal_number);
  // end as the signal would have: its default action, and the signal again, delivered
  // once the handler returns (it is blocked until then). A fault that returns to its
  // instruction meets the default action there first.
  alignas(16) unsigned char default_action[RAW_ACTION_BYTES] = {};
  syscall(SYS_rt_sigaction, signal_number, default_action, nullptr, KERNEL_MASK_BYTES);
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signal_number);
  errno = saved_errno;
}

// The main thread's alternate stack, where it has none (a sanitizer may have set one):
// 64 KiB holds the kernel's frame with every register file there is (AMX's 11 KB
// included) and the cleanup's few calls.
alignas(16) char alternate_stack[64 << 10];

void give_alternate_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t ours{};
  ours.ss_sp = alternate_stack;
  ours.ss_size = sizeof alternate_stack;
  (void)sigaltstack(&ours, nullptr);  // without one, a stack overflow ends the process unhandled
}

// The raw action of `signal_number` is the kernel's default (all zero bytes).
bool raw_default(int signal_number) {
  alignas(16) unsigned char action[RAW_ACTION_BYTES] = {};
  if (syscall(SYS_rt_sigaction, signal_number, nullptr, action, KERNEL_MASK_BYTES) != 0) return false;
  for (const unsigned char byte : action)
    if (byte != 0) return false;
  return true;
}

}  // namespace

bool cleans_up(int signal_number) { return cleanup_signal(signal_number); }

void install(void (*cleanup)()) {
  cleanup_call = cleanup;
  give_alternate_stack();
  struct sigaction action {};
  action.sa_sigaction = on_cleanup_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s = 1; s < _NSIG; ++s)
    if (cleanup_signal(s)) (void)sigaddset(&action.sa_mask, s);  // glibc refuses 32 and 33 here
  int model = 0;  // a signal whose handler glibc installed, copied to those it refuses
  int refused[_NSIG];
  int refused_count = 0;
  for (int s = 1; s < _NSIG; ++s) {
    if (!cleanup_signal(s)) continue;
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0) {
      refused[refused_count++] = s;
      continue;
    }
    const bool with_info = (current.sa_flags & SA_SIGINFO) != 0;
    if (!with_info && current.sa_handler == SIG_IGN) continue;  // nohup, a background job
    if (with_info)
      previous[s].with_info = current.sa_sigaction;
    else if (current.sa_handler != SIG_DFL)
      previous[s].plain = current.sa_handler;
    if (sigaction(s, &action, nullptr) == 0 && model == 0) model = s;
  }
  if (model == 0) return;
  alignas(16) unsigned char raw[RAW_ACTION_BYTES] = {};
  if (syscall(SYS_rt_sigaction, model, nullptr, raw, KERNEL_MASK_BYTES) != 0) return;
  for (int k = 0; k < refused_count; ++k)
    if (raw_default(refused[k])) syscall(SYS_rt_sigaction, refused[k], raw, nullptr, KERNEL_MASK_BYTES);
}

Blocked::Blocked() {
  std::memset(previous_, 0, sizeof previous_);
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, CLEANUP_MASK.words, previous_, KERNEL_MASK_BYTES);
}

Blocked::~Blocked() { syscall(SYS_rt_sigprocmask, SIG_SETMASK, previous_, nullptr, KERNEL_MASK_BYTES); }

}  // namespace reachback::files::signals
