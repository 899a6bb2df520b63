// libarchive and OpenSSL's libcrypto are loaded the first time an export, an import or the
// unpacking of a Wine calls into them, not with the program. Loaded at start they, and the
// shared libraries behind them (libxml2, nettle, bzip2, acl), are about 2.2 MB of every window's memory
// before its first frame, for work that few starts do.
//
// Each function of theirs that the core calls is defined here under its own name, with the
// signature of its header (the compiler holds the two together); its first call looks up the
// real one in the shared library, loaded then. Nothing else in the program names these shared
// libraries.
#include <archive.h>
#include <archive_entry.h>

#ifdef TOLVAN_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include <dlfcn.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Without the shared library the program cannot go on, as when the system's loader misses one at start.
[[noreturn]] void cannotLoad(const char* soname, const char* why)
{
    std::fprintf(
        stderr, "%s: cannot load %s: %s\n", program_invocation_short_name, soname, why ? why : "unknown error");
    std::_Exit(127);
}

void* lazySymbol(const char* soname, const char* name)
{
    // Loaded once: the system counts later opens of a loaded shared library and gives the same one.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        cannotLoad(soname, ::dlerror());
    void* symbol = ::dlsym(handle, name);
    if (!symbol)
        cannotLoad(soname, ::dlerror());
    return symbol;
}

} // namespace

// Defines NAME with its header's signature; the real one is looked up at its first call.
#define TOLVAN_LAZY(SONAME, RETURNS, NAME, PARAMETERS, ARGUMENTS)                                                      \
    extern "C" RETURNS NAME PARAMETERS                                                                                 \
    {                                                                                                                  \
        using Real = RETURNS(*) PARAMETERS;                                                                            \
        static const Real real = std::bit_cast<Real>(lazySymbol(SONAME, #NAME));                                       \
        return real ARGUMENTS;                                                                                         \
    }

#define TOLVAN_ARCHIVE(RETURNS, NAME, PARAMETERS, ARGUMENTS)                                                           \
    TOLVAN_LAZY(TOLVAN_LIBARCHIVE_SONAME, RETURNS, NAME, PARAMETERS, ARGUMENTS)

using Archive = struct archive;
using Entry = struct archive_entry;

TOLVAN_ARCHIVE(struct archive*, archive_read_new, (void), ())
TOLVAN_ARCHIVE(int, archive_read_free, (Archive * a), (a))
TOLVAN_ARCHIVE(int, archive_read_support_filter_zstd, (Archive * a), (a))
TOLVAN_ARCHIVE(int, archive_read_support_format_tar, (Archive * a), (a))
TOLVAN_ARCHIVE(int, archive_read_open_fd, (Archive * a, int fd, size_t block), (a, fd, block))
TOLVAN_ARCHIVE(int, archive_read_next_header, (Archive * a, Entry** entry), (a, entry))
TOLVAN_ARCHIVE(la_ssize_t, archive_read_data, (Archive * a, void* buffer, size_t size), (a, buffer, size))

TOLVAN_ARCHIVE(struct archive*, archive_write_new, (void), ())
TOLVAN_ARCHIVE(int, archive_write_free, (Archive * a), (a))
TOLVAN_ARCHIVE(int, archive_write_close, (Archive * a), (a))
TOLVAN_ARCHIVE(int, archive_write_add_filter_zstd, (Archive * a), (a))
TOLVAN_ARCHIVE(int, archive_write_set_format_pax, (Archive * a), (a))
TOLVAN_ARCHIVE(int, archive_write_set_format_raw, (Archive * a), (a))
TOLVAN_ARCHIVE(int, archive_write_set_bytes_per_block, (Archive * a, int bytes), (a, bytes))
TOLVAN_ARCHIVE(int, archive_write_set_bytes_in_last_block, (Archive * a, int bytes), (a, bytes))
TOLVAN_ARCHIVE(int, archive_write_set_filter_option,
    (Archive * a, const char* module, const char* option, const char* value), (a, module, option, value))
TOLVAN_ARCHIVE(int, archive_write_open,
    (Archive * a, void* data, archive_open_callback* open, archive_write_callback* write,
        archive_close_callback* close),
    (a, data, open, write, close))
TOLVAN_ARCHIVE(int, archive_write_open_fd, (Archive * a, int fd), (a, fd))
TOLVAN_ARCHIVE(int, archive_write_header, (Archive * a, Entry* entry), (a, entry))
TOLVAN_ARCHIVE(la_ssize_t, archive_write_data, (Archive * a, const void* data, size_t size), (a, data, size))
TOLVAN_ARCHIVE(int, archive_write_finish_entry, (Archive * a), (a))

TOLVAN_ARCHIVE(int, archive_errno, (Archive * a), (a))
TOLVAN_ARCHIVE(const char*, archive_error_string, (Archive * a), (a))

TOLVAN_ARCHIVE(struct archive_entry*, archive_entry_new, (void), ())
TOLVAN_ARCHIVE(void, archive_entry_free, (Entry * e), (e))
TOLVAN_ARCHIVE(__LA_MODE_T, archive_entry_filetype, (Entry * e), (e))
TOLVAN_ARCHIVE(const char*, archive_entry_hardlink, (Entry * e), (e))
TOLVAN_ARCHIVE(const char*, archive_entry_pathname, (Entry * e), (e))
TOLVAN_ARCHIVE(const char*, archive_entry_pathname_utf8, (Entry * e), (e))
TOLVAN_ARCHIVE(const char*, archive_entry_symlink, (Entry * e), (e))
TOLVAN_ARCHIVE(const char*, archive_entry_symlink_utf8, (Entry * e), (e))
TOLVAN_ARCHIVE(la_int64_t, archive_entry_size, (Entry * e), (e))
TOLVAN_ARCHIVE(int, archive_entry_size_is_set, (Entry * e), (e))
TOLVAN_ARCHIVE(void, archive_entry_set_filetype, (Entry * e, unsigned int type), (e, type))
TOLVAN_ARCHIVE(void, archive_entry_set_mtime, (Entry * e, time_t seconds, long nanoseconds), (e, seconds, nanoseconds))
TOLVAN_ARCHIVE(void, archive_entry_set_pathname, (Entry * e, const char* path), (e, path))
TOLVAN_ARCHIVE(void, archive_entry_set_perm, (Entry * e, __LA_MODE_T perm), (e, perm))
TOLVAN_ARCHIVE(void, archive_entry_set_size, (Entry * e, la_int64_t size), (e, size))
TOLVAN_ARCHIVE(int, archive_entry_update_pathname_utf8, (Entry * e, const char* path), (e, path))
TOLVAN_ARCHIVE(int, archive_entry_update_symlink_utf8, (Entry * e, const char* path), (e, path))

#ifdef TOLVAN_HAVE_OPENSSL
#define TOLVAN_CRYPTO(RETURNS, NAME, PARAMETERS, ARGUMENTS)                                                            \
    TOLVAN_LAZY(TOLVAN_LIBCRYPTO_SONAME, RETURNS, NAME, PARAMETERS, ARGUMENTS)

TOLVAN_CRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
TOLVAN_CRYPTO(void, EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
TOLVAN_CRYPTO(const EVP_MD*, EVP_sha256, (void), ())
TOLVAN_CRYPTO(
    int, EVP_DigestInit_ex, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine), (context, type, engine))
TOLVAN_CRYPTO(int, EVP_DigestUpdate, (EVP_MD_CTX * context, const void* data, size_t size), (context, data, size))
TOLVAN_CRYPTO(
    int, EVP_DigestFinal_ex, (EVP_MD_CTX * context, unsigned char* digest, unsigned int* size), (context, digest, size))
#endif
