#include "platform/ProgramFiles.h"
#include "platform/Paths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString ProgramFolderName = QStringLiteral("vocator");

// systemd hands a list separated by ":" when a unit names several folders; the first is ours.
QString FirstOf(const char* variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).section(u':', 0, 0);
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under $HOME.
QString XdgFolder(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    if (QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + u'/' + fallbackUnderHome;
}

QString WithoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

bool InstalledBeside(const QString& executableDir)
{
    return QFileInfo::exists(executableDir + u'/' + QLatin1String(InstalledMarker));
}

TProgramFiles BesideTheExecutable(const QString& namedIniFile)
{
    TProgramFiles files;
    files.IniFile = namedIniFile.isEmpty() ? ChangeFileExt(ExecutablePath(), QStringLiteral(".ini")) : QFileInfo(namedIniFile).absoluteFilePath();
    files.LogFile = ChangeFileExt(files.IniFile, QStringLiteral(".log"));
    files.ConfigDir = QFileInfo(files.IniFile).absolutePath();
    files.LogDir = files.ConfigDir;
    return files;
}

TProgramFiles InstalledFiles(const QString& namedIniFile)
{
    TProgramFiles files;
    files.Installed = true;
    const QString configuration = FirstOf("CONFIGURATION_DIRECTORY");
    const QString logs = FirstOf("LOGS_DIRECTORY");
    files.ConfigDir = WithoutTrailingSlash(!configuration.isEmpty() ? configuration
                                                                      : XdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + u'/' + ProgramFolderName);
    files.LogDir = WithoutTrailingSlash(!logs.isEmpty() ? logs
                                                        : XdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) + u'/' + ProgramFolderName);
    const QString programName = ExtractFileName(ExecutablePath());
    files.IniFile = namedIniFile.isEmpty() ? files.ConfigDir + u'/' + programName + QStringLiteral(".ini")
                                           : QFileInfo(namedIniFile).absoluteFilePath();
    files.LogFile = files.LogDir + u'/' + QFileInfo(files.IniFile).completeBaseName() + QStringLiteral(".log");
    // <prefix>/lib/vocator/vocator -> <prefix>/share/vocator, also in an unpacked package's root.
    files.ExampleDir = QDir::cleanPath(ExecutableDir() + QStringLiteral("/../../share/") + ProgramFolderName);
    return files;
}

// Writable for this process: asked of the system, so that root and groups count as they do.
bool FolderWritable(const QString& folder, QString* why)
{
    QDir dir;
    if (!dir.mkpath(folder)) {
        *why = QStringLiteral("it cannot be created");
        return false;
    }
    QFile probe(folder + QStringLiteral("/.vocator-write-test"));
    if (!probe.open(QIODevice::WriteOnly)) {
        *why = probe.errorString();
        return false;
    }
    probe.remove();
    return true;
}

// A missing file is copied from its example; one line when that fails.
void CreateFromExample(const QString& file, const QString& example, QStringList& problems)
{
    if (QFileInfo::exists(file) || !QFileInfo::exists(example))
        return;
    QFile::remove(file); // a dangling symbolic link would make the copy fail
    if (!QFile::copy(example, file)) {
        problems << QStringLiteral("The file %1 cannot be created from %2: the defaults are used").arg(file, example);
        return;
    }
    // The copy keeps the example's read-only mode; the user is meant to edit it.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

TProgramFiles& Chosen()
{
    static TProgramFiles files = BesideTheExecutable(QString());
    return files;
}

} // namespace

TProgramFiles ChooseProgramFiles(const QString& namedIniFile)
{
    return InstalledBeside(ExecutableDir()) ? InstalledFiles(namedIniFile) : BesideTheExecutable(namedIniFile);
}

QStringList PrepareProgramFiles(const TProgramFiles& files)
{
    QStringList problems;
    QString why;
    if (!FolderWritable(files.LogDir, &why))
        problems << QStringLiteral("The log folder %1 cannot be written (%2): log lines are lost until it can").arg(files.LogDir, why);
    if (!files.Installed)
        return problems;
    // A system service's configuration folder belongs to root and is not written; a desktop
    // user's one is created with the ini files on the first start.
    const bool missing = !QFileInfo::exists(files.IniFile) || !QFileInfo::exists(files.SayIniFile());
    if (missing && QFileInfo::exists(files.ExampleDir) && !QDir().mkpath(files.ConfigDir))
        problems << QStringLiteral("The configuration folder %1 cannot be created: the defaults are used").arg(files.ConfigDir);
    if (files.IniFile == files.ConfigDir + u'/' + ExtractFileName(ExecutablePath()) + QStringLiteral(".ini"))
        CreateFromExample(files.IniFile, files.ExampleDir + QStringLiteral("/vocator.ini"), problems);
    CreateFromExample(files.SayIniFile(), files.ExampleDir + QStringLiteral("/say.ini"), problems);
    return problems;
}

const TProgramFiles& ProgramFiles() { return Chosen(); }

void SetProgramFiles(const TProgramFiles& files) { Chosen() = files; }
