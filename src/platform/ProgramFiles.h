#pragma once
#include <QString>
#include <QStringList>

// Where the program keeps its ini file, its log files and the speech program's files.
//
// Run from a build folder or an unpacked folder, everything lies beside the executable. Installed
// by the package (recognised by the marker file "installed" beside the executable, which only the
// package ships), that folder is read-only: the ini file comes from $CONFIGURATION_DIRECTORY
// (a system service) or $XDG_CONFIG_HOME/vocator, the logs go to $LOGS_DIRECTORY or
// $XDG_STATE_HOME/vocator. An ini file named on the command line keeps its log beside it, or,
// installed, in the logs folder under the ini file's base name.
struct TProgramFiles {
    bool Installed = false;
    QString IniFile;
    QString LogFile;
    QString ConfigDir;
    QString LogDir;
    // The packaged examples the ini file and say.ini are created from when they are missing
    // (installed only; empty otherwise).
    QString ExampleDir;

    // The speech program's own files, handed to it in its environment when installed.
    QString SayIniFile() const { return ConfigDir + QStringLiteral("/say.ini"); }
    QString SayHistoryFile() const { return LogDir + QStringLiteral("/announcements.csv"); }
};

// The name of the marker file that makes a folder an installed one.
inline constexpr char InstalledMarker[] = "installed";

// The files for this process: namedIniFile is the ini file of the command line, or empty.
TProgramFiles ChooseProgramFiles(const QString& namedIniFile);

// Creates the folders and, installed, a missing ini file and say.ini from the examples. Returns
// one line for each folder or file that cannot be written; the program goes on without it.
QStringList PrepareProgramFiles(const TProgramFiles& files);

// The files of this run, set once at start before any other thread runs; until then those of a
// program beside its executable.
const TProgramFiles& ProgramFiles();
void SetProgramFiles(const TProgramFiles& files);
