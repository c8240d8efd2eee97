#pragma once
#include <QString>
#include <QStringList>

// A switch is a parameter of "/" and its name, compared without regard to case, anywhere on the
// command line; "-" introduces none.
bool FindCmdLineSwitch(const QStringList& arguments, const QString& name);
// The value of a switch written "/name=value" (the first one given), empty when there is none.
QString CmdLineSwitchValue(const QStringList& arguments, const QString& name);

// Writes the identification lines of the modules and of the program to "versions.txt" (in the
// current folder; installed, in the logs folder).
void WriteVersionsFile();

// The built-in self-test: one line per check on standard output; 0 when every check passed.
int RunSelfTest();
