#pragma once
#include "app/PlcLoopbackCheck.h"
#include <QList>

class TIniFile;

// One line of the self-test: what was checked, and how it went.
struct TNamedCheck {
    QString Check;
    TCheckResult Result;
};

// The commissioning check of the PLC the ini file names: connects to it over its UDP or TCP
// line, downloads its PUB file, has the PLC answer the line's greeting, looks for the message
// tag (a STRING) and reads it once, as the running program would. One line per step, up to the first one that fails, which says why
// (refused, no answer within the retries, login refused, PUB file empty, tag missing, wrong type).
// Without a network line the check is skipped.
QList<TNamedCheck> CheckConfiguredPlc(TIniFile& ini);
