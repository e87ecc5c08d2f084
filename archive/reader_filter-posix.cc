/*
 * Builds a seccomp program in classic BPF and installs it on the calling process, after which the
 * kernel runs it on each system call. It checks the architecture first, then compares the call's
 * number with a list, and looks at an argument only for tgkill; what matches nothing gets EPERM.
 * Whatever needs other calls, such as opening files, must be done before, which is why read_apart
 * prepares the disk image first. Without a known architecture macro the function only returns
 * false.
 */
#include <errno.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "archive/reader_filter.h"
#include "platform/sanitizers.h"
#ifdef __linux__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

#if defined(__linux__) && !defined(TOVARK_SANITIZED)
#if defined(__x86_64__)
#define TOVARK_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define TOVARK_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define TOVARK_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__s390x__)
#define TOVARK_AUDIT_ARCH AUDIT_ARCH_S390X
#elif defined(__arm__)
#define TOVARK_AUDIT_ARCH AUDIT_ARCH_ARM
#endif
#endif

bool filter_reader_requests() {
#ifdef TOVARK_AUDIT_ARCH
  const long allowed[] = {
      SYS_read,
      SYS_readv,
      SYS_write,
      SYS_writev,
      SYS_close,
      SYS_lseek,
      SYS_pread64,
#ifdef SYS__llseek
      SYS__llseek,
#endif
#ifdef SYS_fstat
      SYS_fstat,
#endif
#ifdef SYS_fstat64
      SYS_fstat64,
#endif
#ifdef SYS_newfstatat
      SYS_newfstatat,
#endif
#ifdef SYS_fstatat64
      SYS_fstatat64,
#endif
#ifdef SYS_statx
      SYS_statx,
#endif
#ifdef SYS_mmap
      SYS_mmap,
#endif
#ifdef SYS_mmap2
      SYS_mmap2,
#endif
      SYS_munmap,
      SYS_mremap,
      SYS_mprotect,
      SYS_madvise,
      SYS_brk,
      SYS_futex,
#ifdef SYS_futex_time64
      SYS_futex_time64,
#endif
      SYS_clock_gettime,
#ifdef SYS_clock_gettime64
      SYS_clock_gettime64,
#endif
#ifdef SYS_gettimeofday
      SYS_gettimeofday,
#endif
      SYS_getpid,
      SYS_gettid,
      SYS_rt_sigprocmask,
      SYS_rt_sigreturn,
#ifdef SYS_sigreturn
      SYS_sigreturn,
#endif
      SYS_exit,
      SYS_exit_group,
  };
  // A signal goes to this process alone, as abort() and raise() send it:
  // tgkill's first argument, a pid_t, is the low word of its 64 bits.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr unsigned kLowWord = 0;
#else
  constexpr unsigned kLowWord = 4;
#endif
  const unsigned own = static_cast<unsigned>(getpid());
  std::vector<struct sock_filter> program;
  program.push_back(
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  // The two last numbers count instructions to skip: a match skips the kill, anything else runs
  // into it. This comes first because call numbers differ between architectures.
  program.push_back(
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TOVARK_AUDIT_ARCH, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  program.push_back(
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  // Each pair allows one number: a match falls through to the allow, a mismatch skips it, and the
  // loaded number stays in place for the next pair.
  for (const long number : allowed) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                               static_cast<unsigned>(number), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  // Another number skips three instructions, the load, the comparison and the allow, and lands on
  // the EPERM at the end.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                             static_cast<unsigned>(SYS_tgkill), 0, 3));
  // This load replaces the call number, so no comparison of numbers can follow it.
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                             offsetof(struct seccomp_data, args) + kLowWord));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  struct sock_fprog filter = {static_cast<unsigned short>(program.size()),
                              program.data()};
  // An unprivileged process may install a filter only once it has given up new privileges, so the
  // order matters.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
  return false;
#endif
}
