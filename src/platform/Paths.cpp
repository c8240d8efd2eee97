/*
 * Path helpers on "/"-separated strings: the executable's location is read once from
 * /proc/self/exe, and the other functions split names at the last slash or dot, or read the
 * temporary folder.
 */
#include "platform/Paths.h"
#include "platform/ProgramFiles.h"
#include <QFileInfo>
#include <climits>
#include <cstdlib>
#include <unistd.h>

QString ExecutablePath()
{
    // Computed once on the first call; readlink writes no terminating zero, so only n bytes are
    // taken, and a failure gives an empty path.
    static const QString path = [] {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? QString::fromLocal8Bit(buffer, n) : QString();
    }();
    return path;
}

QString ExecutableDir()
{
    const QString path = ExecutablePath();
    const qsizetype slash = path.lastIndexOf(u'/');
    // An empty path, or one whose only slash is at index 0 such as "/app", gives "/".
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

QString ChangeFileExt(const QString& fileName, const QString& ext)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // This keeps a dot in a folder name out: for "a.d/file" the dot is at 1 and the slash at 3, so
    // ".ini" is appended.
    if (dot > slash)
        return fileName.left(dot) + ext;
    return fileName + ext;
}

QString TempPath()
{
    QString dir = QString::fromLocal8Bit(qgetenv("TMPDIR"));
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString ExtractFilePath(const QString& fileName)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    return slash < 0 ? QString() : fileName.left(slash + 1);
}

QString ExtractFileName(const QString& fileName)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole name.
    return fileName.mid(fileName.lastIndexOf(u'/') + 1);
}

QString DefaultIniFileName() { return ProgramFiles().IniFile; }
