/*
 * Provides a modal dialog that edits one TCategoriesStructure tree and lets the user pick a
 * category from it. The left tree widget mirrors the categories, each item holding a pointer to
 * its category, and the right list shows the error codes of the current category with their texts.
 * Actions change the category tree directly, then rebuild the affected items and call UpdateWindow
 * to refresh the actions, the status bar and the list. Codes move between categories when rows are
 * dragged from the list onto a tree node, and an event filter on the tree's viewport handles that
 * drop. InstallCategoryEditor makes this dialog the category selector, so FileErrorCodeBySelecting
 * opens it in selector mode and uses the category the user accepts.
 */
#include "errorsystem/gui/CategoryEditor.h"
#include "app/gui/Action.h"
#include "app/gui/Controls.h"
#include "errorsystem/ErrorSystem_categories.h"
#include "errorsystem/ErrorSystem_texts.h"
#include <QDropEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Both roles are stored on column 0 of a tree item.
constexpr int CategoryRole = Qt::UserRole;
constexpr int ImageIndexRole = Qt::UserRole + 1;
// Starting width of the code list in the splitter; the tree takes the rest.
constexpr int ListWidth = 280;
const QString CodesMimeType = QStringLiteral("application/x-vocator-error-codes");

// When set, this hook answers AskName in place of an input dialog, for every form.
TCategoryEditorForm::TInputAnswer& InputAnswer()
{
    static TCategoryEditorForm::TInputAnswer answer;
    return answer;
}

TCategoriesStructure* CategoryOf(const QTreeWidgetItem* item)
{
    // An item that has no category stored gives a null pointer, just as a null item does.
    return item ? static_cast<TCategoriesStructure*>(item->data(0, CategoryRole).value<void*>()) : nullptr;
}

// A tree widget item as the node a category builds itself into; it keeps the wrappers of the
// children it adds for as long as the building lasts.
class TTreeItemNode final : public ICategoryTreeNode {
public:
    explicit TTreeItemNode(QTreeWidgetItem* item) : FItem(item) {}

    void SetText(const QString& text) override { FItem->setText(0, text); }
    void SetData(void* data) override { FItem->setData(0, CategoryRole, QVariant::fromValue(data)); }
    void SetImageIndex(int index) override { FItem->setData(0, ImageIndexRole, index); }
    ICategoryTreeNode* AddChild() override
    {
        // The new item gets FItem as its parent, so the tree widget owns it; the unique_ptr owns
        // only the wrapper.
        FChildren.push_back(std::make_unique<TTreeItemNode>(new QTreeWidgetItem(FItem)));
        return FChildren.back().get();
    }

private:
    QTreeWidgetItem* FItem;
    std::vector<std::unique_ptr<TTreeItemNode>> FChildren;
};

// The list of codes. A drag out of it carries the codes of the dragged rows under a format of its
// own, marked with the window it comes from, so only that window's tree takes the drop. The rows
// are copied, never moved: the list is refilled from the tree after the drop.
class TCodeListView final : public QTreeWidget {
public:
    TCodeListView(QWidget* parent, const QWidget* form) : QTreeWidget(parent), FForm(form) {}

protected:
    QStringList mimeTypes() const override { return {CodesMimeType}; }
    // The first line is the window's mark; each row then adds its code without the leading "E".
    // For example, rows "E12" and "E7" give the mark, then "12", then "7", in row order.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        // In the order of the rows, whatever order they were selected in.
        QList<QTreeWidgetItem*> rows = items;
        std::sort(rows.begin(), rows.end(),
                  [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return indexOfTopLevelItem(a) < indexOfTopLevelItem(b); });
        // The form's address, written as a decimal number, is what AcceptsDrag compares against.
        QStringList lines{QString::number(reinterpret_cast<quintptr>(FForm))};
        for (const QTreeWidgetItem* item : rows)
            lines << item->text(0).mid(1);
        auto* data = new QMimeData;
        data->setData(CodesMimeType, lines.join(u'\n').toLatin1());
        return data;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

private:
    const QWidget* FForm;
};

// The codes a drag from LW carries, the first line being the window's mark.
QStringList DraggedLines(const QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasFormat(CodesMimeType))
        return {};
    // The lines are only digits, so Latin-1 carries them unchanged in both directions.
    return QString::fromLatin1(data->data(CodesMimeType)).split(u'\n');
}

} // namespace

TCategoryEditorForm::TCategoryEditorForm(QWidget* owner) : QDialog(owner)
{
    NameControl(this, QStringLiteral("CategoryEditorForm"), QString::fromUtf8("Editor kategorií"));
    setWindowTitle(QString::fromUtf8("Editor kategorií"));
    // A tool window that is also modal: EditorRun blocks in exec() until it is accepted or
    // rejected.
    setWindowFlags(Qt::Tool);
    setModal(true);
    // Room for the tree and for the start of each error text; the window can be made larger.
    resize(520, 340);
    BuildControls();
    BuildActions();
    BuildMenus();
}

TCategoryEditorForm::~TCategoryEditorForm() = default;

void TCategoryEditorForm::BuildControls()
{
    Splitter = new QSplitter(Qt::Horizontal, this);
    NameControl(Splitter, QStringLiteral("Splitter"));

    TW = new QTreeWidget(Splitter);
    NameControl(TW, QStringLiteral("TW"));
    TW->setHeaderHidden(true);
    TW->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TW->setSelectionMode(QAbstractItemView::SingleSelection);
    TW->setContextMenuPolicy(Qt::CustomContextMenu);
    // The tree has no drag-and-drop mode of its own, so drops are taken only through eventFilter
    // on this viewport.
    TW->viewport()->setAcceptDrops(true);
    TW->viewport()->installEventFilter(this);

    LW = new TCodeListView(Splitter, this);
    NameControl(LW, QStringLiteral("LW"));
    LW->setColumnCount(2);
    LW->setHeaderLabels({QStringLiteral("ErrorCode"), QStringLiteral("Text")});
    // The code column is as wide as its title, so that neither is cut.
    LW->setColumnWidth(0, std::max(50, LW->header()->fontMetrics().horizontalAdvance(QStringLiteral("ErrorCode")) + 16));
    LW->header()->setStretchLastSection(true);
    LW->setRootIsDecorated(false);
    LW->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LW->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LW->setDragEnabled(true);
    // The list only starts drags and never takes drops.
    LW->setDragDropMode(QAbstractItemView::DragOnly);
    LW->setDefaultDropAction(Qt::CopyAction);
    LW->setContextMenuPolicy(Qt::CustomContextMenu);

    Splitter->addWidget(TW);
    Splitter->addWidget(LW);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    // At this point width() is the 520 set by resize, so the tree starts at 240 and the list at
    // 280.
    Splitter->setSizes({width() - ListWidth, ListWidth});

    SB = new QStatusBar(this);
    NameControl(SB, QStringLiteral("SB"));
    // Each panel has a fixed width, so its text can be cut when the counts grow long.
    const auto addPanel = [this](const QString& name, int panelWidth) {
        auto* panel = new QLabel(SB);
        NameControl(panel, name);
        panel->setFixedWidth(panelWidth);
        SB->addWidget(panel);
        return panel;
    };
    SBSubCategories = addPanel(QStringLiteral("SBSubCategories"), 110);
    SBCodes = addPanel(QStringLiteral("SBCodes"), 80);
    SBCodesTotal = addPanel(QStringLiteral("SBCodesTotal"), 110);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Splitter, 1);
    layout->addWidget(SB);

    // Any change of the current node refreshes the actions, the status bar and the code list.
    connect(TW, &QTreeWidget::currentItemChanged, this, [this] { UpdateWindow(); });
    connect(TW, &QTreeWidget::itemDoubleClicked, this, [this] {
        // ActSelect is enabled only in selector mode, so elsewhere a double click does nothing.
        if (ActSelect->isEnabled())
            ActSelect->Execute();
    });
}

void TCategoryEditorForm::BuildActions()
{
    ActionList = new TActionList(this, QStringLiteral("ActionList"));
    // Adding each action to the form as well lets its shortcuts work anywhere in the window.
    const auto make = [this](const char* name, const char* caption, QList<QKeySequence> shortcuts, void (TCategoryEditorForm::*operation)()) {
        auto* action = new TAction(this, QString::fromLatin1(name), QString::fromUtf8(caption), QString());
        action->setShortcuts(shortcuts);
        action->OnExecute = [this, operation](QObject*) { (this->*operation)(); };
        ActionList->Add(action);
        addAction(action);
        return action;
    };
    ActNew = make("ActNew", "Přidat kategorii", {Qt::Key_Insert}, &TCategoryEditorForm::AddItem);
    ActDel = make("ActDel", "Odebrat kategorii", {Qt::Key_Delete}, &TCategoryEditorForm::DeleteItem);
    ActRen = make("ActRen", "Přejmenovat kategorii", {QKeySequence(Qt::CTRL | Qt::Key_R)}, &TCategoryEditorForm::RenameItem);
    ActExit = make("ActExit", "Ukončit editaci", {Qt::Key_Escape}, &TCategoryEditorForm::ExitEditor);
    ActSelect = make("ActSelect", "Vybrat kategorii", {Qt::Key_Return, Qt::Key_Enter}, &TCategoryEditorForm::SelectItem);
    // Toggling this action runs FillList straight away, with the new check state.
    ActViewSubECodes = make("ActViewSubECodes", "Zobrazit i chyby podkategorií", {}, &TCategoryEditorForm::FillList);
    // The check mark toggles before the handler refills the list.
    ActViewSubECodes->setCheckable(true);
    ActViewSubECodes->setChecked(true);
    ActDeleteData = make("ActDeleteData", "Smazat ErrorItem", {}, &TCategoryEditorForm::DeleteData);
    ActDeleteAllData = make("ActDeleteAllData", "Smazat všechny ErrorItemy v této kategorii", {}, &TCategoryEditorForm::DeleteAllData);
    ActDeleteTotalData = make("ActDeleteTotalData", "Smazat úplně všechny ErrorItemy", {}, &TCategoryEditorForm::DeleteTotalData);
    ActionList->OnUpdate = [this](QObject*) { UpdateActions(); };
}

void TCategoryEditorForm::BuildMenus()
{
    PM = new QMenu(this);
    NameControl(PM, QStringLiteral("PM"));
    PM->addActions({ActNew, ActDel, ActRen});
    PM->addSeparator();
    PM->addAction(ActSelect);
    PM->addSeparator();
    PM->addActions({ActViewSubECodes, ActDeleteAllData, ActDeleteTotalData});
    PM->addSeparator();
    PM->addAction(ActExit);

    PMList = new QMenu(this);
    NameControl(PMList, QStringLiteral("PMList"));
    PMList->addActions({ActDeleteData, ActDeleteAllData, ActDeleteTotalData});

    // A right click first selects the node under the pointer, so the menu acts on it.
    connect(TW, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QTreeWidgetItem* item = TW->itemAt(pos))
            TW->setCurrentItem(item);
        PM->popup(TW->viewport()->mapToGlobal(pos));
    });
    connect(LW, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PMList->popup(LW->viewport()->mapToGlobal(pos)); });
}

// Without a root, the dialog returns 0 and is never shown. FRoot starts as the root; SelectItem
// replaces it with the chosen category, so the caller reads the choice from FRoot after an
// accepted run.
int TCategoryEditorForm::EditorRun(TCategoriesStructure* Root, TCategoriesStructure* SelectCategory, TEditorType Typ)
{
    FRoot = Root;
    FEditorType = Typ;
    if (!Root)
        return 0;
    TW->clear();
    auto* top = new QTreeWidgetItem(TW);
    TTreeItemNode wrapper(top);
    // The whole tree is built under a single top item that stands for the root itself.
    Root->BuildTreeNode(&wrapper, 1000);
    top->setExpanded(true);
    // The top node stands in when the category to start at is not in the tree.
    QTreeWidgetItem* start = FindNode(top, SelectCategory);
    TW->setCurrentItem(start ? start : top);
    TW->scrollToItem(TW->currentItem());
    UpdateWindow();
    TW->setFocus();
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    return exec();
}

// Searches depth first from the given item; a null category is never matched.
QTreeWidgetItem* TCategoryEditorForm::FindNode(QTreeWidgetItem* from, const TCategoriesStructure* category) const
{
    if (!category)
        return nullptr;
    if (CategoryOf(from) == category)
        return from;
    for (int i = 0; i < from->childCount(); ++i)
        if (QTreeWidgetItem* found = FindNode(from->child(i), category))
            return found;
    return nullptr;
}

TCategoriesStructure* TCategoryEditorForm::SelectedCategory() const { return CategoryOf(TW->currentItem()); }

// The first top-level item is the one that EditorRun builds for the root.
TCategoriesStructure* TCategoryEditorForm::TopCategory() const { return CategoryOf(TW->topLevelItem(0)); }

void TCategoryEditorForm::RebuildNode(QTreeWidgetItem* node)
{
    // The old child items are deleted and built again from the category, so sub-items that were
    // expanded come back collapsed; the node's own text and data are set again too.
    qDeleteAll(node->takeChildren());
    TTreeItemNode wrapper(node);
    CategoryOf(node)->BuildTreeNode(&wrapper, 1000);
}

std::optional<QString> TCategoryEditorForm::AskName(const QString& Title, const QString& Value)
{
    // The hook's answer is used unchanged: nullopt counts as cancel, and an empty string is taken
    // as a name.
    if (InputAnswer())
        return InputAnswer()(Title, Value);
    QInputDialog box(this);
    NameControl(&box, QStringLiteral("InputBox"), Title);
    box.setWindowTitle(Title);
    box.setLabelText(QString());
    box.setTextValue(Value);
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

void TCategoryEditorForm::SetInputAnswer(TInputAnswer answer) { InputAnswer() = std::move(answer); }

void TCategoryEditorForm::AddItem()
{
    QTreeWidgetItem* node = TW->currentItem();
    if (!node)
        return;
    const std::optional<QString> name = AskName(QString::fromUtf8("Napište název nové kategorie"), QString());
    if (!name)
        return;
    // The new category is added as the last child of the current one.
    CategoryOf(node)->AddSubCategory()->SetCategoryName(*name);
    RebuildNode(node);
    node->setExpanded(true);
    UpdateWindow();
}

void TCategoryEditorForm::DeleteItem()
{
    QTreeWidgetItem* node = TW->currentItem();
    // The top node is the tree itself and stays.
    if (!node || !node->parent())
        return;
    QTreeWidgetItem* parent = node->parent();
    // The category goes first, while the item can still be read to find it; its codes and all
    // categories below it go with it.
    delete CategoryOf(node);
    delete node;
    TW->setCurrentItem(parent);
    UpdateWindow();
}

void TCategoryEditorForm::RenameItem()
{
    QTreeWidgetItem* node = TW->currentItem();
    if (!node)
        return;
    TCategoriesStructure* category = CategoryOf(node);
    const std::optional<QString> name = AskName(QString::fromUtf8("Napište nový název kategorie"), category->CategoryName());
    if (!name)
        return;
    category->SetCategoryName(*name);
    RebuildNode(node);
    node->setExpanded(true);
    UpdateWindow();
}

void TCategoryEditorForm::SelectItem()
{
    if (TCategoriesStructure* category = SelectedCategory()) {
        // FRoot now holds the chosen category, which the selector returns after exec.
        FRoot = category;
        accept();
    }
}

void TCategoryEditorForm::ExitEditor() { reject(); }

// Each row's text, such as "E12", gives the code 12. It is looked up from the top, so it is
// removed from whichever category holds it, even when the list is showing a sub-category's codes.
void TCategoryEditorForm::DeleteData()
{
    TCategoriesStructure* top = TopCategory();
    if (!top)
        return;
    for (const QTreeWidgetItem* row : LW->selectedItems()) {
        bool ok = false;
        const int code = row->text(0).mid(1).toInt(&ok);
        if (TCategoriesStructure* holder = ok ? top->FindErrorCode(code, 1000) : nullptr)
            holder->Data().Remove(code);
    }
    UpdateWindow();
}

void TCategoryEditorForm::DeleteAllData()
{
    if (TCategoriesStructure* category = SelectedCategory())
        category->ClearData(false);
    UpdateWindow();
}

void TCategoryEditorForm::DeleteTotalData()
{
    if (TCategoriesStructure* category = SelectedCategory())
        category->ClearData(true);
    UpdateWindow();
}

bool TCategoryEditorForm::AcceptsDrag(const QDropEvent* event) const
{
    // A drag with no source, such as one from another application, still passes this test if its
    // first line matches this window's mark.
    if (event->source() && event->source() != LW)
        return false;
    const QStringList lines = DraggedLines(event);
    return !lines.isEmpty() && lines.constFirst() == QString::number(reinterpret_cast<quintptr>(this));
}

bool TCategoryEditorForm::DropCodes(QDropEvent* event)
{
    TCategoriesStructure* top = TopCategory();
    // A drop on empty space has no item and so no target, which rejects the drop.
    TCategoriesStructure* target = CategoryOf(TW->itemAt(event->position().toPoint()));
    if (!top || !target || !AcceptsDrag(event))
        return false;
    const QStringList lines = DraggedLines(event);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        bool ok = false;
        const int code = lines[i].toInt(&ok);
        if (!ok)
            continue;
        if (TCategoriesStructure* holder = top->FindErrorCode(code, 1000))
            holder->Data().Remove(code);
        target->Data().Add(code);
    }
    UpdateWindow();
    return true;
}

bool TCategoryEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only the tree's viewport is handled here; drag events for it are consumed, so the tree's own
    // handling never sees them.
    if (watched != TW->viewport())
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        const bool overNode = TW->itemAt(drag->position().toPoint()) != nullptr;
        // Entering over empty space still has to be accepted, or no move event follows.
        if (AcceptsDrag(drag) && (overNode || event->type() == QEvent::DragEnter)) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (DropCodes(drop)) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void TCategoryEditorForm::UpdateWindow()
{
    // Each refresh runs in this order: actions, status bar, then list.
    UpdateActions();
    UpdateStatusBar();
    FillList();
}

void TCategoryEditorForm::UpdateActions()
{
    const bool selected = TW->currentItem() != nullptr;
    ActNew->setEnabled(selected);
    ActDel->setEnabled(selected);
    ActRen->setEnabled(selected);
    // Selecting is offered only in selector mode, and only while a node is current.
    ActSelect->setEnabled(selected && FEditorType == TEditorType::etSelector);
}

void TCategoryEditorForm::UpdateStatusBar()
{
    const TCategoriesStructure* category = SelectedCategory();
    // With no current category, each panel shows just its label.
    const auto count = [category](int n) { return category ? QString::number(n) : QString(); };
    SBSubCategories->setText(QString::fromUtf8("Podkategorií: ") + count(category ? category->Count() : 0));
    SBCodes->setText(QStringLiteral("Chyb: ") + count(category ? category->Data().Count() : 0));
    SBCodesTotal->setText(QStringLiteral("Chyb celkem: ") + count(category ? category->GetErrorCodesCount() : 0));
}

void TCategoryEditorForm::FillList()
{
    LW->clear();
    const TCategoriesStructure* category = SelectedCategory();
    if (!category)
        return;
    // Pre-order: a category's own codes, then those of each sub-category in turn.
    const std::function<void(const TCategoriesStructure&, bool)> addCodes = [&](const TCategoriesStructure& from, bool withSub) {
        for (int i = 0; i < from.Data().Count(); ++i) {
            const std::int32_t code = from.Data().Items(i);
            QString text = GetErrorText(code);
            // One row per code: the lines of a text are shown side by side.
            text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
            // The "E" prefix is what DeleteData and drags strip with mid(1).
            new QTreeWidgetItem(LW, {QStringLiteral("E") + QString::number(code), text});
        }
        if (withSub)
            for (int i = 0; i < from.Count(); ++i)
                addCodes(*from.SubCategory(i), true);
    };
    addCodes(*category, ActViewSubECodes->isChecked());
    // The sort compares text, so "E10" comes before "E9".
    LW->sortItems(0, Qt::AscendingOrder);
}

void InstallCategoryEditor()
{
    // Each request opens a fresh form on the given tree; a rejected or closed dialog gives null,
    // so the code stays where it was.
    SetCategorySelector([](TCategoriesStructure* Root, TCategoriesStructure* Select) -> TCategoriesStructure* {
        TCategoryEditorForm form;
        if (form.EditorRun(Root, Select, TEditorType::etSelector) != QDialog::Accepted)
            return nullptr;
        return form.FRoot;
    });
}
