// The table from Win32 error codes to runtime errno values, and the texts
// of the errno values the runtime has none for.
#include "platform/win/error_codes.h"

#include <cerrno>
#include <cstring>

namespace {

// One row of code_table. The lookup matches code exactly and hands back errno_value. Several codes
// may share one errno value, as ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND share ENOENT, so a
// row cannot be read backwards to recover the Win32 code.
struct code_mapping {
    DWORD code;
    int errno_value;
};

// Rows are grouped by errno value for the reader only. The search takes the first match, so a
// second row for the same code would never be reached. ERROR_NO_MORE_FILES has no row:
// win_dir_next_entry must sort out that normal end of a listing before it asks for a mapping, or
// the end would be reported as ENOSYS.
const code_mapping code_table[] = {
    {ERROR_INVALID_PASSWORD, EPERM},

    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_SWAPERROR, ENOENT},

    {ERROR_OPERATION_ABORTED, EINTR},
    {ERROR_IO_INCOMPLETE, EINTR},

    {ERROR_BAD_COMMAND, EIO},
    {ERROR_CRC, EIO},
    {ERROR_SEEK, EIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_GEN_FAILURE, EIO},
    {ERROR_DISK_CHANGE, EIO},
    {ERROR_OPEN_FAILED, EIO},
    {ERROR_NO_MORE_SEARCH_HANDLES, EIO},
    {ERROR_INVALID_TARGET_HANDLE, EIO},
    {ERROR_CANTOPEN, EIO},
    {ERROR_CANTREAD, EIO},
    {ERROR_CANTWRITE, EIO},
    {ERROR_IO_DEVICE, EIO},

    {ERROR_BAD_DRIVER_LEVEL, ENXIO},
    {ERROR_UNRECOGNIZED_MEDIA, ENXIO},

    {ERROR_META_EXPANSION_TOO_LONG, E2BIG},

    {ERROR_BAD_FORMAT, ENOEXEC},
    {ERROR_INVALID_EXE_SIGNATURE, ENOEXEC},
    {ERROR_EXE_MARKED_INVALID, ENOEXEC},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},

    {ERROR_INVALID_HANDLE, EBADF},

    {ERROR_WAIT_NO_CHILDREN, ECHILD},

    {ERROR_NOT_READY, EAGAIN},
    {ERROR_NO_PROC_SLOTS, EAGAIN},

    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INSUFFICIENT_BUFFER, ENOMEM},
    {ERROR_STACK_OVERFLOW, ENOMEM},

    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_INVALID_ACCESS, EACCES},
    {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_NO_SUCH_PRIVILEGE, EACCES},
    {ERROR_PRIVILEGE_NOT_HELD, EACCES},
    {ERROR_LOGON_FAILURE, EACCES},
    {ERROR_ACCOUNT_RESTRICTION, EACCES},
    {ERROR_INVALID_LOGON_HOURS, EACCES},
    {ERROR_INVALID_WORKSTATION, EACCES},
    {ERROR_PASSWORD_EXPIRED, EACCES},
    {ERROR_ACCOUNT_DISABLED, EACCES},

    {ERROR_INVALID_BLOCK, EFAULT},
    {ERROR_INVALID_ADDRESS, EFAULT},
    {ERROR_NOACCESS, EFAULT},

    {ERROR_ALREADY_ASSIGNED, EBUSY},
    {ERROR_DRIVE_LOCKED, EBUSY},
    {ERROR_BUSY_DRIVE, EBUSY},
    {ERROR_PATH_BUSY, EBUSY},
    {ERROR_BUSY, EBUSY},
    {ERROR_LOCKED, EBUSY},
    {ERROR_PIPE_BUSY, EBUSY},
    {ERROR_OPEN_FILES, EBUSY},
    {ERROR_DEVICE_IN_USE, EBUSY},

    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},

    {ERROR_NOT_SAME_DEVICE, EXDEV},

    {ERROR_INVALID_DRIVE, ENODEV},
    {ERROR_BAD_UNIT, ENODEV},
    {ERROR_DEV_NOT_EXIST, ENODEV},
    {ERROR_UNRECOGNIZED_VOLUME, ENODEV},
    {ERROR_FILE_INVALID, ENODEV},
    {ERROR_BAD_DEVICE, ENODEV},

    {ERROR_INVALID_DATA, EINVAL},
    {ERROR_BAD_LENGTH, EINVAL},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_ENVVAR_NOT_FOUND, EINVAL},
    {ERROR_INVALID_SIGNAL_NUMBER, EINVAL},
    {ERROR_DIRECTORY, EINVAL},
    {ERROR_INVALID_FLAGS, EINVAL},
    {ERROR_MAPPED_ALIGNMENT, EINVAL},
    {ERROR_INVALID_OWNER, EINVAL},
    {ERROR_INVALID_PRIMARY_GROUP, EINVAL},
    {ERROR_NONE_MAPPED, EINVAL},
    {ERROR_BAD_USERNAME, EINVAL},

    {ERROR_SHARING_BUFFER_EXCEEDED, ENFILE},

    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_TOO_MANY_MODULES, EMFILE},

    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_DISK_FULL, ENOSPC},

    {ERROR_NEGATIVE_SEEK, ESPIPE},
    {ERROR_SEEK_ON_DEVICE, ESPIPE},

    {ERROR_WRITE_PROTECT, EROFS},

    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_BAD_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_PIPE_NOT_CONNECTED, EPIPE},
    {ERROR_MORE_DATA, EPIPE},
    {ERROR_PIPE_CONNECTED, EPIPE},
    {ERROR_PIPE_LISTENING, EPIPE},

    {ERROR_ARITHMETIC_OVERFLOW, ERANGE},

    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},

    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
};

// Pairs an errno value with a string literal. strerror returns the text pointer itself, without a
// copy, so the text has to live as long as the program does.
struct error_text {
    int errno_value;
    const char *text;
};

// The POSIX error numbers beyond the classic C ones, which the runtime
// calls "Unknown error".
const error_text extra_texts[] = {
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EALREADY, "Operation already in progress"},
    {EBADMSG, "Bad message"},
    {ECANCELED, "Operation canceled"},
    {ECONNABORTED, "Software caused connection abort"},
    {ECONNREFUSED, "Connection refused"},
    {ECONNRESET, "Connection reset by peer"},
    {EDESTADDRREQ, "Destination address required"},
    {EHOSTUNREACH, "No route to host"},
    {EIDRM, "Identifier removed"},
    {EINPROGRESS, "Operation now in progress"},
    {EISCONN, "Transport endpoint is already connected"},
    {ELOOP, "Too many levels of symbolic links"},
    {EMSGSIZE, "Message too long"},
    {ENETDOWN, "Network is down"},
    {ENETRESET, "Network dropped connection on reset"},
    {ENETUNREACH, "Network is unreachable"},
    {ENOBUFS, "No buffer space available"},
    {ENODATA, "No data available"},
    {ENOLINK, "Link has been severed"},
    {ENOMSG, "No message of desired type"},
    {ENOPROTOOPT, "Protocol not available"},
    {ENOSR, "Out of streams resources"},
    {ENOSTR, "Device not a stream"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ENOTRECOVERABLE, "State not recoverable"},
    {ENOTSOCK, "Socket operation on non-socket"},
    {ENOTSUP, "Operation not supported"},
    {EOPNOTSUPP, "Operation not supported"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EOWNERDEAD, "Owner died"},
    {EPROTO, "Protocol error"},
    {EPROTONOSUPPORT, "Protocol not supported"},
    {EPROTOTYPE, "Protocol wrong type for socket"},
    {ETIME, "Timer expired"},
    {ETIMEDOUT, "Connection timed out"},
    {ETXTBSY, "Text file busy"},
    {EWOULDBLOCK, "Resource temporarily unavailable"},
};

using strerror_function = char *(__cdecl *)(int);

// The runtime's own strerror, looked up once.
strerror_function runtime_strerror()
{
    // The initializer runs on the first call only, even when several threads arrive together, and
    // a null result is kept as well, so a failed lookup is not repeated. The function is fetched
    // from the DLL by name because a plain call to strerror would reach the definition below and
    // recurse.
    static strerror_function function = [] {
        // This finds the module only if it is already loaded and takes no reference to it, so
        // there is nothing to release.
        HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
        // The step through void * avoids compiler warnings about casting between unlike function
        // pointer types. A missing export gives null, just as a missing module does.
        return runtime ? reinterpret_cast<strerror_function>(
                             reinterpret_cast<void *>(GetProcAddress(runtime, "strerror")))
                       : nullptr;
    }();
    return function;
}

} // namespace

// Takes the code as an argument instead of calling GetLastError, so that a caller can save it
// before cleanup calls replace it, as win_dir_next_entry does before FindClose. errno itself is
// not touched; the caller assigns the result. For example, ERROR_SHARING_VIOLATION gives EACCES.
int win_errno_from_code(DWORD code)
{
    for (const code_mapping &entry : code_table)
        if (entry.code == code)
            return entry.errno_value;
    // Even code 0 ends up here, so the result is never 0 and cannot be mistaken for success.
    return ENOSYS;
}

// C linkage gives this the same symbol name as the runtime's function, so calls linked against it
// arrive here. ETIMEDOUT is answered from extra_texts, while ENOENT has no row there and goes on
// to the runtime. The result is a plain char * only because the standard signature demands it:
// callers must neither write to it nor free it.
extern "C" char *strerror(int errno_value)
{
    // The table has to be searched first, because the runtime returns a text even for numbers it
    // does not know and so gives no sign of a miss.
    for (const error_text &entry : extra_texts)
        if (entry.errno_value == errno_value)
            return const_cast<char *>(entry.text);
    strerror_function runtime = runtime_strerror();
    // The runtime's text sits in a buffer it owns and may be overwritten by a later call, unlike
    // the literals returned above.
    return runtime ? runtime(errno_value) : const_cast<char *>("Unknown error");
}
