// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/regularfile.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BrailleDriver {

namespace {

// Fills both outputs and returns false, so each refusal is one return statement.
bool refuse(FileRefusal kind, const QString &why, FileRefusal *refusal, QString *reason)
{
    *refusal = kind;
    *reason = why;
    return false;
}

// Maps an errno to a refusal kind and keeps the system's text as the reason; ENOTDIR counts as
// missing, because a component of the path is not a directory.
bool refuseErrno(int error, FileRefusal *refusal, QString *reason)
{
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return refuse(FileRefusal::Missing, text, refusal, reason);
    case EACCES:
    case EPERM:
        return refuse(FileRefusal::PermissionDenied, text, refusal, reason);
    case ELOOP:
        return refuse(FileRefusal::LinkLoop, text, refusal, reason);
    default:
        return refuse(FileRefusal::Other, text, refusal, reason);
    }
}

// What is at the path, when it is not a regular file.
bool refuseKind(const struct stat &status, qint64 maxSize, FileRefusal *refusal, QString *reason)
{
    if (S_ISDIR(status.st_mode))
        return refuse(FileRefusal::Directory, QStringLiteral("a directory"), refusal, reason);
    if (!S_ISREG(status.st_mode)) {
        const char *kind = S_ISFIFO(status.st_mode) ? "a FIFO"
                : S_ISSOCK(status.st_mode)          ? "a socket"
                : S_ISCHR(status.st_mode)           ? "a character device"
                : S_ISBLK(status.st_mode)           ? "a block device"
                                                    : "not a regular file";
        return refuse(FileRefusal::NotRegular, QLatin1String(kind), refusal, reason);
    }
    // Size is checked only for regular files; a file of exactly maxSize bytes passes.
    if (status.st_size > maxSize) {
        return refuse(FileRefusal::TooLarge,
                      QStringLiteral("%1 bytes, more than %2").arg(qint64(status.st_size)).arg(maxSize), refusal,
                      reason);
    }
    // True means nothing was refused; callers read false as a refusal already filled in.
    return true;
}

} // namespace

bool readRegularFile(const QString &path, qint64 maxSize, QByteArray *content, FileRefusal *refusal,
                     QString *reason)
{
    // All outputs are reset first, so a refusal leaves content empty and a success leaves refusal
    // None and reason empty.
    content->clear();
    *refusal = FileRefusal::None;
    reason->clear();
    // The path becomes the locale's file-name bytes once, and every system call below reuses them.
    const QByteArray name = QFile::encodeName(path);

    struct stat status;
    if (::lstat(name.constData(), &status) != 0)
        return refuseErrno(errno, refusal, reason);
    // lstat saw a link, and stat now follows it; ENOENT here means the link exists but its target
    // does not, hence DanglingLink rather than Missing.
    if (S_ISLNK(status.st_mode) && ::stat(name.constData(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return refuse(FileRefusal::DanglingLink, QStringLiteral("a symbolic link to nothing"), refusal, reason);
        return refuseErrno(error, refusal, reason);
    }
    if (!refuseKind(status, maxSize, refusal, reason))
        return false;

    // Non-blocking: a FIFO put in place since the check must not hold the
    // open (or the reads) until a writer comes.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuseErrno(errno, refusal, reason);
    struct stat opened;
    bool ok = ::fstat(fd, &opened) == 0 ? refuseKind(opened, maxSize, refusal, reason)
                                        : refuseErrno(errno, refusal, reason);
    // One byte more than allowed tells a file that grew after the check.
    QByteArray data(int(qMin<qint64>(maxSize, 1 << 30)) + 1, Qt::Uninitialized);
    qint64 size = 0;
    // Reading stops at end of file, on a refusal, or when the buffer is full; for example, maxSize
    // 10 gives an 11-byte buffer, so at most 11 bytes are read.
    while (ok && size < data.size()) {
        const ssize_t n = ::read(fd, data.data() + size, size_t(data.size() - size));
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        // A failed read sets ok to false through refuseErrno, which ends the loop with the refusal
        // filled in.
        if (n < 0)
            ok = refuseErrno(errno, refusal, reason);
        else if (n == 0)
            break;
        else
            size += n;
    }
    ::close(fd);
    if (!ok)
        return false;
    // A filled extra byte means the file grew past maxSize after the size check.
    if (size > maxSize)
        return refuse(FileRefusal::TooLarge, QStringLiteral("more than %1 bytes").arg(maxSize), refusal, reason);
    data.truncate(int(size));
    *content = data;
    return true;
}

} // namespace BrailleDriver
