#pragma once
#include "diagnostics/DiagnosticForm.h"

class TkxEPSNETComponnet;

// The diagnostics window of an EPSNET line: the communication window with one more page, "PLC
// Tags", a live table of every tag of the PUB file in the tag list's current order. Only the rows
// in sight are converted at a refresh, so a list of 100,000 tags costs what a screenful costs.
class TDiagnosticEPSNETForm : public TDiagnosticComForm {
    Q_OBJECT
public:
    explicit TDiagnosticEPSNETForm(QObject* owner = nullptr, QWidget* parent = nullptr);

    void DataToList() override;

    QWidget* TabSheet3;
    TDrawGrid2* DG;

private:
    TkxEPSNETComponnet* EPSNETSubject() const;
    // One cell's text, under the tag list's lock for that one conversion.
    QString DGCellText(int ACol, int ARow);
};
