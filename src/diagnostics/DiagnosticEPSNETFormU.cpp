#include "diagnostics/DiagnosticEPSNETFormU.h"
#include "app/gui/Controls.h"
#include "diagnostics/DrawGrid2.h"
#include "epsnet/kxEPSNET_component.h"
#include "platform/Exceptions.h"
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QString TagCellText(const TEPSNETTag& tag, int ACol)
{
    switch (ACol) {
    case 0: return tag.Name();
    case 1: {
        QString type;
        EpsnetDataTypeToString(tag.DataType(), type);
        return type;
    }
    case 2: {
        QString address = QString(AreaToChar(tag.Area())) + u':' + QString::number(tag.Address());
        if (tag.DataType() == _epsdt_Bit)
            address += u'.' + QString::number(tag.Bit());
        return address;
    }
    case 3: return QString::number(tag.Size());
    case 4: return tag.GetAsString();
    case 5: return tag.Description();
    default: return QString();
    }
}

} // namespace

TDiagnosticEPSNETForm::TDiagnosticEPSNETForm(QObject* owner, QWidget* parent) : TDiagnosticComForm(owner, parent)
{
    NameControl(this, QStringLiteral("DiagnosticEPSNETForm"), windowTitle());
    TabSheet3 = new QWidget(PageControl1);
    NameControl(TabSheet3, QStringLiteral("TabSheet3"), QStringLiteral("PLC Tags"));
    DG = new TDrawGrid2(TabSheet3);
    NameControl(DG, QStringLiteral("DG"));
    DG->SetTitles({QStringLiteral("Tag Name"), QStringLiteral("Data Type"), QStringLiteral("Address"), QStringLiteral("Size"),
                   QStringLiteral("Value"), QStringLiteral("Description")});
    // The value column holds a number, a date or the start of a text, and "DataPtr is not assigned"
    // before the first read; the description takes the rest of the page. A clipped cell shows
    // its whole text as a tool tip.
    const int valueWidth = std::max(64, DG->fontMetrics().horizontalAdvance(QStringLiteral("DataPtr is not assigned")) + 12);
    const int widths[] = {199, 64, 64, 64, valueWidth, 130};
    for (int i = 0; i < 6; ++i)
        DG->SetColWidth(i, widths[i]);
    DG->horizontalHeader()->setStretchLastSection(true);
    DG->SetDefaultRowHeight(18);
    DG->SetColSizing(true);
    DG->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DG->SetRowCount(2);
    DG->OnGetText = [this](TDrawGrid2*, int ACol, int ARow) { return DGCellText(ACol, ARow); };
    auto* layout = new QVBoxLayout(TabSheet3);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DG);
    PageControl1->addTab(TabSheet3, QStringLiteral("PLC Tags"));
    PageControl1->setCurrentWidget(TabSheet3);
    // Wide enough for every column of the table beside the value grid, as far as the screen allows.
    const int pageWidth = int(DG->OptimalWidth()) + DG->verticalScrollBar()->sizeHint().width() + 16;
    const int valueGridWidth = ValueGridWidth();
    ResizeCentred(std::max(940, valueGridWidth + Splitter1->handleWidth() + pageWidth), 761);
    Splitter1->setSizes({valueGridWidth, width() - valueGridWidth});
}

TkxEPSNETComponnet* TDiagnosticEPSNETForm::EPSNETSubject() const { return qobject_cast<TkxEPSNETComponnet*>(GetSubject()); }

void TDiagnosticEPSNETForm::DataToList()
{
    TDiagnosticComForm::DataToList();
    int rows = 2;
    if (TkxEPSNETComponnet* subject = EPSNETSubject()) {
        const TEpsnetTagListLock tags(subject->TagList());
        rows = std::max(2, tags->Count() + 1);
    }
    DG->SetRowCount(rows);
    DG->RefreshVisibleRows();
}

QString TDiagnosticEPSNETForm::DGCellText(int ACol, int ARow)
{
    TkxEPSNETComponnet* subject = EPSNETSubject();
    if (ARow < 1 || !subject)
        return QString();
    const TEpsnetTagListLock tags(subject->TagList());
    // A row past the end of a list that shrank since the last refresh stays empty.
    if (ARow - 1 >= tags->Count())
        return QString();
    // A value that cannot be converted shows why instead of breaking the repaint.
    try {
        return TagCellText(*tags->Items(ARow - 1), ACol);
    } catch (const Exception& E) {
        return E.Message();
    }
}
