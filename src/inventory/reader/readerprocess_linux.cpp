#include "readerprocess.h"

#include "inventory/readerlimits.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

#include <sys/prctl.h>
#include <sys/resource.h>

// GCC names AddressSanitizer builds with a macro, clang (before 16) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TELVAR_READER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELVAR_READER_ASAN 1
#endif
#endif

#ifdef TELVAR_READER_ASAN
extern "C" const char *__asan_default_options()
{
    return "hard_rss_limit_mb=768";
}
#endif

namespace inventory::reader {

void prepareReaderProcess()
{
    namespace limits = inventory::readerlimits;
    // The reader must not outlive the agent that waits for its rows.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(limits::CpuSeconds);
    struct rlimit cpu
    {
        limits::CpuSeconds, limits::CpuSeconds
    };
    ::setrlimit(RLIMIT_CPU, &cpu);
    struct rlimit core
    {
        0, 0
    };
    ::setrlimit(RLIMIT_CORE, &core);
#ifndef TELVAR_READER_ASAN
    // An allocation past the limit fails and glib aborts the reader: a failed load, not a machine
    // out of memory. (Under AddressSanitizer, whose shadow memory an address-space limit would
    // forbid, the sanitizer's own RSS limit above does the same.)
    struct rlimit memory
    {
        rlim_t(limits::MemoryBytes), rlim_t(limits::MemoryBytes)
    };
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    // libmdb looks for a missing file along MDBPATH and converts text to MDBICONV: neither may
    // redirect what this reader opens or returns.
    for (const char *name : {"MDBPATH", "MDBICONV", "MDBOPTS", "MDB_JET3_CHARSET", "MDB_ICONV"})
        ::unsetenv(name);
}

} // namespace inventory::reader
