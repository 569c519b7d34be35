// A library the tests preload into the programs (LD_PRELOAD) to make the system do, at a chosen
// moment and every time, what a hostile process or a failing system does at a moment of its
// own. Each behaviour is asked for by an environment variable:
// - KORVA_SHIM_SWAP_NAME=N and KORVA_SHIM_SWAP_WITH=P: right after the first open of a path
//   whose last component begins with N, the file at P is renamed onto that path, as a process
//   that may write the folder would do between a check of the path and an open of it.
// - KORVA_SHIM_NO_TMPFILE=1: an open with O_TMPFILE fails with EOPNOTSUPP, as on a file system
//   without files that have no name.
// - KORVA_SHIM_NO_DIRECT=1: an open with O_DIRECT fails with EINVAL, as on a file system that
//   is not written straight to the disk.
// - KORVA_SHIM_THREADS=K: pthread_create starts K threads, then fails with EAGAIN, as under a
//   limit on processes.
// - KORVA_SHIM_CRASH_IN=F: a call of the netCDF function F (nc_get_vara or nc_get_var_double)
//   crashes with SIGSEGV, as the library does on a damaged file.

#include <dlfcn.h>
#include <fcntl.h>
#include <netcdf.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using openat_function = int (*)(int, const char*, int, ...);
using pthread_create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using get_vara_function = int (*)(int, int, const size_t*, const size_t*, void*);
using get_var_double_function = int (*)(int, int, double*);

// The functions the shim stands in front of, found once when it is loaded: looked up in the
// middle of a call of the C library (an open while it loads a locale), the lookup could wait
// for a lock that call holds.
struct next_functions {
    openat_function openat = next<openat_function>("openat");
    openat_function openat64 = next<openat_function>("openat64");
    pthread_create_function pthread_create = next<pthread_create_function>("pthread_create");
};

const next_functions& real() {
    static const next_functions functions;
    return functions;
}

[[gnu::constructor]] void find_the_next_functions() {
    real();
}

std::atomic<bool> swapped{false};

// After an open of path relative to folder that succeeded: the swap, once, when path is the one.
void after_open(int folder, const char* path, int result) {
    const char* name = setting("KORVA_SHIM_SWAP_NAME");
    const char* with = setting("KORVA_SHIM_SWAP_WITH");
    if (result < 0 || name == nullptr || with == nullptr) {
        return;
    }
    const char* slash = std::strrchr(path, '/');
    const char* last = slash != nullptr ? slash + 1 : path;
    if (std::strncmp(last, name, std::strlen(name)) == 0 && !swapped.exchange(true)) {
        renameat(AT_FDCWD, with, folder, path);
    }
}

bool refuse_tmpfile(int flags) {
    if ((flags & O_TMPFILE) == O_TMPFILE && setting("KORVA_SHIM_NO_TMPFILE") != nullptr) {
        errno = EOPNOTSUPP;
        return true;
    }
    return false;
}

bool refuse_direct(int flags) {
    if ((flags & O_DIRECT) != 0 && setting("KORVA_SHIM_NO_DIRECT") != nullptr) {
        errno = EINVAL;
        return true;
    }
    return false;
}

bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int shim_openat(openat_function real, int folder, const char* path, int flags, mode_t mode) {
    if (refuse_tmpfile(flags) || refuse_direct(flags)) {
        return -1;
    }
    const int result = real(folder, path, flags, mode);
    const int error = errno;
    after_open(folder, path, result);
    errno = error;
    return result;
}

std::atomic<long> threads_started{0};

// The netCDF function name as the library that calls it from caller finds it: behind the shim,
// or, where that library was loaded privately (a Python module), among the libraries it needs.
template <class Function>
Function netcdf_function(const char* name, void* caller) {
    if (void* found = dlsym(RTLD_NEXT, name)) {
        return reinterpret_cast<Function>(found);
    }
    Dl_info info{};
    void* found = nullptr;
    if (dladdr(caller, &info) != 0 && info.dli_fname != nullptr) {
        if (void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
            found = dlsym(library, name);
            dlclose(library);
        }
    }
    return reinterpret_cast<Function>(found);
}

void crash_if_asked(const char* function) {
    const char* name = setting("KORVA_SHIM_CRASH_IN");
    if (name != nullptr && std::strcmp(name, function) == 0) {
        raise(SIGSEGV);
    }
}

} // namespace

#define KORVA_MODE_OF(flags)                                                                       \
    mode_t mode = 0;                                                                               \
    if (takes_mode(flags)) {                                                                       \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode = static_cast<mode_t>(va_arg(arguments, int));                                        \
        va_end(arguments);                                                                         \
    }

extern "C" {

int open(const char* path, int flags, ...) {
    KORVA_MODE_OF(flags)
    return shim_openat(real().openat, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    KORVA_MODE_OF(flags)
    return shim_openat(real().openat64, AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    KORVA_MODE_OF(flags)
    return shim_openat(real().openat, folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    KORVA_MODE_OF(flags)
    return shim_openat(real().openat64, folder, path, flags, mode);
}

// The forms the C library's fortified headers call.
int __open_2(const char* path, int flags) {
    return shim_openat(real().openat, AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    return shim_openat(real().openat64, AT_FDCWD, path, flags, 0);
}

int __openat_2(int folder, const char* path, int flags) {
    return shim_openat(real().openat, folder, path, flags, 0);
}

int __openat64_2(int folder, const char* path, int flags) {
    return shim_openat(real().openat64, folder, path, flags, 0);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    if (const char* most = setting("KORVA_SHIM_THREADS")) {
        if (threads_started.fetch_add(1) >= std::atol(most)) {
            return EAGAIN;
        }
    }
    return real().pthread_create(thread, attributes, start, argument);
}

int nc_get_vara(int ncid, int varid, const size_t* start, const size_t* count, void* values) {
    crash_if_asked("nc_get_vara");
    static const auto call =
        netcdf_function<get_vara_function>("nc_get_vara", __builtin_return_address(0));
    return call(ncid, varid, start, count, values);
}

int nc_get_var_double(int ncid, int varid, double* values) {
    crash_if_asked("nc_get_var_double");
    static const auto call =
        netcdf_function<get_var_double_function>("nc_get_var_double", __builtin_return_address(0));
    return call(ncid, varid, values);
}

} // extern "C"
