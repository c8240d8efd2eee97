/*
 * A table view whose row 0 is the horizontal header and whose rows 1 and up are the view's rows 0
 * and up, so every grid row number is one more than the model's. The model only counts rows and
 * columns. The delegate and the header both hand painting to DrawCell, which asks CellText and
 * CellColors, and through them the OnGetText, OnGetColor and OnDrawCell callbacks, for each cell
 * as it is painted. Titles set the column count and the header height, and a text holds several
 * lines split by mtlCharSepar. TkxValueGrid fills two columns from name=value lines.
 */
#include "diagnostics/DrawGrid2.h"
#include "common/kxtools.h"
#include <QAbstractTableModel>
#include <QEvent>
#include <QHeaderView>
#include <QLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <algorithm>

// ---- Text helpers ----

namespace {

// Draws the lines of Text one below the other, the block centred in R; xOf gives each line's
// x offset from R's left edge.
template <class TXOffset>
void TextOutLines(const QRect& R, QPainter& Canvas, const QString& Text, TXOffset xOf)
{
    // With no lines there is nothing to draw, and no zero-height block is placed.
    const int n = SubStrCount(Text, mtlCharSepar);
    if (n == 0)
        return;
    const QFontMetrics metrics = Canvas.fontMetrics();
    const int h = metrics.height();
    // The offset of the block's top inside R, from the whole block height of n lines of h pixels
    // each.
    const int top = SpecLoc(0, n * h, R.height());
    for (int i = 0; i < n; ++i) {
        const QString line = SubStrFromStr(Text, mtlCharSepar, i);
        // drawText at a point places the baseline, so each line adds the font ascent to its top.
        Canvas.drawText(QPoint(R.left() + xOf(metrics, line), R.top() + top + i * h + metrics.ascent()), line);
    }
}

// The view's tool tips and accessibility text use real line breaks, not the grid's separator.
QString Multiline(const QString& text) { return ReplaceChar(text, mtlCharSepar, u'\n'); }

} // namespace

void SpecTextOutYmtl(const QRect& R, QPainter& Canvas, const QString& Text)
{
    // Data cells start 3 pixels in from the left and are centred only vertically.
    TextOutLines(R, Canvas, Text, [](const QFontMetrics&, const QString&) { return 3; });
}

void SpecTextOutXYmtl(const QRect& R, QPainter& Canvas, const QString& Text)
{
    // Titles are centred both ways: each line gets its own x offset from its measured width.
    TextOutLines(R, Canvas, Text, [&R](const QFontMetrics& metrics, const QString& line) {
        return SpecLoc(0, metrics.horizontalAdvance(line), R.width());
    });
}

// ---- The grid's model, delegate and title row ----

// Holds only the counts; every text comes from the grid when the view asks for it.
class TDrawGrid2Model : public QAbstractTableModel {
public:
    // The model is parented to the grid, so the grid deletes it; FGrid supplies every text and
    // width.
    explicit TDrawGrid2Model(TDrawGrid2* grid) : QAbstractTableModel(grid), FGrid(grid) {}

    // The table is flat: a valid parent has no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FDataRows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FCols; }

    // Display text for the accessibility layer, and the whole text of a cell too narrow for it as
    // its tool tip; the grid draws its cells itself.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        if (role == Qt::ToolTipRole)
            return ClippedCellText(index);
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return QVariant();
        // Model row r is grid row r + 1, because grid row 0 is the title row.
        return Multiline(FGrid->CellText(index.column(), index.row() + 1));
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0)
            return QVariant();
        // Tool tips come from the hint list, and every other role reads the title list.
        const QStringList& texts = role == Qt::ToolTipRole ? FGrid->TitleHints() : FGrid->Titles();
        if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || section >= texts.size() || texts[section].isEmpty())
            return QVariant(); // no hint: the grid's own tool tip shows
        return Multiline(texts[section]);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Cells can be selected but not edited, and an invalid index gets no flags.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Only the difference is inserted or removed, so the view keeps its scroll position and
    // selection. For example, going from 3 to 5 rows inserts rows 3 and 4, and a negative count
    // counts as 0.
    void SetDataRows(int rows)
    {
        rows = std::max(rows, 0);
        if (rows > FDataRows) {
            beginInsertRows(QModelIndex(), FDataRows, rows - 1);
            FDataRows = rows;
            endInsertRows();
        } else if (rows < FDataRows) {
            beginRemoveRows(QModelIndex(), rows, FDataRows - 1);
            FDataRows = rows;
            endRemoveRows();
        }
    }

    // Same rule as SetDataRows for columns: from 4 to 2 removes columns 2 and 3.
    void SetCols(int cols)
    {
        cols = std::max(cols, 0);
        if (cols > FCols) {
            beginInsertColumns(QModelIndex(), FCols, cols - 1);
            FCols = cols;
            endInsertColumns();
        } else if (cols < FCols) {
            beginRemoveColumns(QModelIndex(), cols, FCols - 1);
            FCols = cols;
            endRemoveColumns();
        }
    }

    // The view repaints the range, and the delegate asks CellText again for each cell in it; with
    // no columns there is no valid index to name.
    void RowsChanged(int first, int last)
    {
        if (FCols > 0 && first <= last)
            Q_EMIT dataChanged(index(first, 0), index(last, FCols - 1));
    }

    // Makes the header read its texts and hints again for every column.
    void TitlesChanged()
    {
        if (FCols > 0)
            Q_EMIT headerDataChanged(Qt::Horizontal, 0, FCols - 1);
    }

private:
    // The tool tip appears only when some line, plus 3 pixels of margin on each side, is wider
    // than its column. A 60-pixel line in a 64-pixel column needs 66 pixels, so the whole text
    // shows.
    QVariant ClippedCellText(const QModelIndex& index) const
    {
        const QString text = Multiline(FGrid->CellText(index.column(), index.row() + 1));
        const QFontMetrics metrics = FGrid->fontMetrics();
        for (const QString& line : text.split(u'\n'))
            if (metrics.horizontalAdvance(line) + 6 > FGrid->ColWidth(index.column()))
                return text;
        return QVariant();
    }

    // Not owned: the grid is the parent of this model.
    TDrawGrid2* FGrid;
    // Data rows only; the title row is not counted here.
    int FDataRows = 0;
    int FCols = 0;
};

class TDrawGrid2Delegate : public QStyledItemDelegate {
public:
    explicit TDrawGrid2Delegate(TDrawGrid2* grid) : QStyledItemDelegate(grid), FGrid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Translates the view's state into the grid's flags, which DrawCell and OnGetColor
        // receive.
        TGridDrawState state;
        if (option.state & QStyle::State_Selected)
            state |= gdSelected;
        if (option.state & QStyle::State_HasFocus)
            state |= gdFocused;
        // The save, the clip and the restore keep DrawCell and OnDrawCell inside the cell, and
        // keep the painter's pen and clip for the next cell.
        painter->save();
        painter->setClipRect(option.rect);
        // Model row + 1 gives the grid row, as in data().
        FGrid->DrawCell(index.column(), index.row() + 1, option.rect, state, *painter);
        painter->restore();
    }

    // Rows and columns have set sizes; measuring a cell would ask for its text.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // Fixed sizes: the width of the column and the default row height.
        return QSize(FGrid->ColWidth(index.column()), FGrid->DefaultRowHeight());
    }

private:
    TDrawGrid2* FGrid;
};

// Row 0: the header's own section look, then the grid draws the title over it.
class TDrawGrid2Header : public QHeaderView {
public:
    explicit TDrawGrid2Header(TDrawGrid2* grid) : QHeaderView(Qt::Horizontal, grid), FGrid(grid) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        // Empty sections are skipped.
        if (!rect.isValid())
            return;
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = rect;
        option.section = logicalIndex;
        // Draws the style's section background first, then DrawCell writes the title over it as
        // row 0 with gdFixed.
        style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
        painter->save();
        painter->setClipRect(rect);
        // Titles use the header's font, which ComputeSizes measures.
        painter->setFont(font());
        FGrid->DrawCell(logicalIndex, 0, rect, gdFixed, *painter);
        painter->restore();
    }

private:
    TDrawGrid2* FGrid;
};

// ---- TDrawGrid2 ----

TDrawGrid2::TDrawGrid2(QWidget* parent)
    : QTableView(parent), FModel(new TDrawGrid2Model(this)), FHeader(new TDrawGrid2Header(this))
{
    // The object and accessible names give the grid and its header fixed identities.
    setObjectName(QStringLiteral("DrawGrid2"));
    setAccessibleName(QStringLiteral("DrawGrid2"));
    FHeader->setObjectName(QStringLiteral("Titles"));
    FHeader->setAccessibleName(QStringLiteral("Titles"));
    setHorizontalHeader(FHeader);
    setModel(FModel);
    // The delegate is parented to the grid, like the model and the header.
    setItemDelegate(new TDrawGrid2Delegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    FHeader->setHighlightSections(false);
    FHeader->setSectionsClickable(false);
    FHeader->setMinimumSectionSize(1);
    FHeader->setDefaultSectionSize(64);
    // A starting header height of one line; ComputeSizes replaces it once titles are set.
    FHeader->setFixedHeight(fontMetrics().height() + 4);
    // Rows of one fixed height keep the scrolling of a long table cheap.
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are at least 24 pixels high, or one line plus 6 if the font is taller.
    verticalHeader()->setDefaultSectionSize(std::max(24, fontMetrics().height() + 6));
    SetColSizing(false);
    SetColCount(5);
    // Five grid rows means four data rows under the title row.
    SetRowCount(5);
}

TDrawGrid2::~TDrawGrid2() = default;

void TDrawGrid2::SetTitles(const QStringList& value)
{
    // The column count follows the number of titles, so TitlesChange must run after each change.
    FTitles = value;
    TitlesChange();
}

void TDrawGrid2::SetTitleHints(const QStringList& value)
{
    // Hints change no count or size; only the header's tool tips are read again.
    FTitleHints = value;
    FModel->TitlesChanged();
}

void TDrawGrid2::TitlesChange()
{
    // The count comes first, so the header refresh below covers exactly the new columns.
    SetColCount(FTitles.size());
    ComputeSizes();
    FModel->TitlesChanged();
    Invalidate();
}

void TDrawGrid2::SetYAutoScale(bool value)
{
    FYAutoScale = value;
    // Applied at once, not at the next resize.
    ApplyYAutoScale();
}

void TDrawGrid2::SetDefaultDrawing(bool value)
{
    FDefaultDrawing = value;
    Invalidate();
}

// Includes the title row, which the model does not count.
int TDrawGrid2::RowCount() const { return FModel->rowCount() + 1; }
// Values below 1 count as 1, so SetRowCount(0) and SetRowCount(1) both leave no data rows.
void TDrawGrid2::SetRowCount(int value) { FModel->SetDataRows(std::max(value, 1) - 1); }
int TDrawGrid2::ColCount() const { return FModel->columnCount(); }
void TDrawGrid2::SetColCount(int value) { FModel->SetCols(value); }
int TDrawGrid2::ColWidth(int col) const { return FHeader->sectionSize(col); }
void TDrawGrid2::SetColWidth(int col, int width) { FHeader->resizeSection(col, width); }
int TDrawGrid2::DefaultColWidth() const { return FHeader->defaultSectionSize(); }
void TDrawGrid2::SetDefaultColWidth(int width) { FHeader->setDefaultSectionSize(width); }
// Row 0 is the header's height; other rows map to view row - 1.
int TDrawGrid2::RowHeight(int row) const { return row == 0 ? FHeader->height() : rowHeight(row - 1); }
int TDrawGrid2::DefaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }
void TDrawGrid2::SetDefaultRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }
// One pixel per grid line when the view shows its grid, otherwise 0.
int TDrawGrid2::GridLineWidth() const { return showGrid() ? 1 : 0; }
void TDrawGrid2::SetColSizing(bool value)
{
    FColSizing = value;
    // The user can drag column borders only while sizing is on.
    FHeader->setSectionResizeMode(value ? QHeaderView::Interactive : QHeaderView::Fixed);
}

QColor TDrawGrid2::Color() const { return palette().color(QPalette::Base); }

// The header is as tall as the title with the most lines, plus 4. With titles "A" and a two-line
// title at a 15-pixel line height, that is 30 + 4 = 34. With no titles the header keeps its
// height.
void TDrawGrid2::ComputeSizes()
{
    if (FTitles.isEmpty())
        return;
    const int lineHeight = FHeader->fontMetrics().height();
    int height = 0;
    for (const QString& title : FTitles)
        height = std::max(height, lineHeight * SubStrCount(title, mtlCharSepar));
    if (height == 0)
        height = 20; // no column has a title: the height of a plain grid row
    FHeader->setFixedHeight(height + 4);
}

qint64 TDrawGrid2::OptimalWidth() const
{
    // All column widths plus one line at each column border, both outer edges included. Two
    // 64-pixel columns with the grid shown need 128 + 3 = 131. The qint64 sum cannot overflow.
    return qint64(FHeader->length()) + qint64(ColCount() + 1) * GridLineWidth();
}

qint64 TDrawGrid2::OptimalHeight() const
{
    // Header height, all data rows and one line per row border, counted the same way as
    // OptimalWidth.
    return qint64(RowHeight(0)) + verticalHeader()->length() + qint64(RowCount() + 1) * GridLineWidth();
}

void TDrawGrid2::RefreshVisibleRows()
{
    // rowAt gives -1 when no row lies at that point, for example when the table has no data rows.
    const int first = rowAt(0);
    if (first < 0)
        return;
    int last = rowAt(viewport()->height() - 1);
    // The rows end above the bottom of the viewport, so the last row is the last visible one.
    if (last < 0)
        last = FModel->rowCount() - 1;
    FModel->RowsChanged(first, last);
}

void TDrawGrid2::Invalidate()
{
    viewport()->update();
    // The header paints in its own viewport, so titles need their own update.
    FHeader->viewport()->update();
}

// Without a callback every cell is empty; TkxValueGrid overrides this.
QString TDrawGrid2::CellText(int ACol, int ARow) { return OnGetText ? OnGetText(this, ACol, ARow) : QString(); }

void TDrawGrid2::CellColors(int ACol, int ARow, TGridDrawState AState, QColor& TextColor, QColor& BkColor)
{
    // The defaults are the palette's text and base colours; OnGetColor may change either one.
    TextColor = palette().color(QPalette::Text);
    BkColor = Color();
    if (OnGetColor)
        OnGetColor(this, ACol, ARow, AState, TextColor, BkColor);
}

void TDrawGrid2::DrawCell(int ACol, int ARow, const QRect& Rect, TGridDrawState AState, QPainter& Canvas)
{
    // With default drawing off, only OnDrawCell paints the cell.
    if (FDefaultDrawing) {
        QColor textColor, bkColor;
        CellColors(ACol, ARow, AState, textColor, bkColor);
        // The title row never takes the selection look.
        const bool selected = ARow > 0 && AState.testFlag(gdSelected);
        // The cell keeps the look it has (background, title section, selection) unless the
        // owner chose another background.
        if (bkColor != Color())
            Canvas.fillRect(Rect, bkColor);
        else if (selected)
            Canvas.fillRect(Rect, palette().brush(QPalette::Highlight));
        QColor pen = textColor;
        // Only the default text colour is swapped for the row's own: button text for titles,
        // highlighted text for a selected cell. A colour chosen by OnGetColor is kept.
        if (textColor == palette().color(QPalette::Text))
            pen = ARow == 0 ? palette().color(QPalette::ButtonText) : selected ? palette().color(QPalette::HighlightedText) : textColor;
        Canvas.setPen(pen);
        if (ARow == 0) {
            if (ACol < FTitles.size())
                SpecTextOutXYmtl(Rect, Canvas, FTitles[ACol]);
        } else {
            SpecTextOutYmtl(Rect, Canvas, CellText(ACol, ARow));
        }
    }
    // Runs after the default drawing, so it paints over it.
    if (OnDrawCell)
        OnDrawCell(this, ACol, ARow, Rect, AState, Canvas);
}

void TDrawGrid2::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // Each resize can change whether a horizontal scroll bar is needed, and so the height.
    ApplyYAutoScale();
}

void TDrawGrid2::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // The header's height depends on the line height of the font.
    if (event->type() == QEvent::FontChange)
        ComputeSizes();
}

// The grid takes the height of its rows, with room for a horizontal scroll bar when the columns
// are wider than the widget, plus 3. It never grows by more than a scroll bar's width. With a
// height of 200 and a 16-pixel bar, 150 shrinks the grid to 150, while 230 is more than 216 and
// leaves it unchanged.
void TDrawGrid2::ApplyYAutoScale()
{
    if (!FYAutoScale)
        return;
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    qint64 h = OptimalHeight();
    if (OptimalWidth() + 2 > width())
        h += scrollBar;
    const qint64 newHeight = h + 3;
    if (newHeight > qint64(height()) + scrollBar)
        return;
    // In a layout the height is the layout's to set: the grid only refuses to grow past its rows.
    const QWidget* owner = parentWidget();
    // indexOf finds the grid only if this layout manages it directly.
    if (owner && owner->layout() && owner->layout()->indexOf(this) >= 0)
        setMaximumHeight(int(newHeight));
    else
        resize(width(), int(newHeight));
}

// ---- TkxValueGrid ----

TkxValueGrid::TkxValueGrid(QWidget* parent) : TDrawGrid2(parent)
{
    setObjectName(QStringLiteral("kxValueGrid"));
    setAccessibleName(QStringLiteral("kxValueGrid"));
    // Two columns, whose titles also fix the column count.
    SetTitles({QStringLiteral("Property"), QStringLiteral("Value")});
    SetColSizing(true);
    // Gives the empty list its minimum of one blank data row.
    OnItemsChange();
}

void TkxValueGrid::SetItems(const QStringList& value)
{
    FItems = value;
    OnItemsChange();
}

// Returns the first item whose text before its first '=' matches name, ignoring case. Items
// without '=' never match.
int TkxValueGrid::IndexOfName(const QString& name) const
{
    for (int i = 0; i < FItems.size(); ++i) {
        const qsizetype separator = FItems[i].indexOf(u'=');
        if (separator >= 0 && QStringView(FItems[i]).left(separator).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TkxValueGrid::Value(const QString& name) const
{
    const int i = IndexOfName(name);
    // Everything after the first '=': for "a=b=c" the value of "a" is "b=c".
    return i < 0 ? QString() : FItems[i].mid(FItems[i].indexOf(u'=') + 1);
}

// An empty value removes the item, a new name is appended, and a known name keeps its place, but
// it is rewritten with the name as given here, so its case may change.
void TkxValueGrid::SetValue(const QString& name, const QString& value)
{
    const int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i < 0)
            return;
        FItems.removeAt(i);
    } else if (i < 0) {
        FItems.append(name + u'=' + value);
    } else {
        FItems[i] = name + u'=' + value;
    }
    OnItemsChange();
}

QString TkxValueGrid::CellText(int ACol, int ARow)
{
    // Rows past the items, the title row and any column after the second are blank.
    if (ARow < 1 || ARow > FItems.size() || ACol > 1)
        return QString();
    const QString& item = FItems[ARow - 1];
    const qsizetype separator = item.indexOf(u'=');
    if (separator < 0)
        return ACol == 0 ? item : QString();
    return ACol == 0 ? item.left(separator) : item.mid(separator + 1);
}

void TkxValueGrid::OnItemsChange()
{
    // One grid row per item plus the title row, but never fewer than 2, so an empty list still
    // shows one blank row. Zero items gives 2 rows; three items give 4.
    if (FItems.size() + 1 != RowCount())
        SetRowCount(std::max(int(FItems.size()) + 1, 2));
    // Texts may change without a change of count, so the visible rows are repainted either way.
    RefreshVisibleRows();
}
