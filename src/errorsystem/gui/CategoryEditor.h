#pragma once
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QDropEvent;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class TAction;
class TActionList;
class TCategoriesStructure;

enum class TEditorType { etEditor = 0, etSelector = 1 };

// The modal window that edits a category tree: the tree of categories beside the codes of the
// selected one, categories added, renamed and removed, codes moved between categories by dragging
// list rows onto a tree node. As a selector it also lets the user pick one category.
class TCategoryEditorForm : public QDialog {
    Q_OBJECT
public:
    // Answers an input box instead of a user: the text entered, or none for Cancel.
    using TInputAnswer = std::function<std::optional<QString>(const QString& Title, const QString& Value)>;

    explicit TCategoryEditorForm(QWidget* owner = nullptr);
    ~TCategoryEditorForm() override;

    // Shows Root's tree with SelectCategory selected, modally; the dialog's result, 0 without Root.
    // After an OK result in selector mode FRoot is the chosen category.
    int EditorRun(TCategoriesStructure* Root, TCategoriesStructure* SelectCategory, TEditorType Typ);

    virtual void AddItem();
    virtual void DeleteItem();
    virtual void RenameItem();
    virtual void SelectItem();
    virtual void ExitEditor();
    virtual void DeleteData();
    virtual void DeleteAllData();
    virtual void DeleteTotalData();

    // Moves the codes a drag from LW carries onto the category under the drop position of TW's
    // viewport; false (and nothing moved) when the drag is not from LW or no node lies there.
    bool DropCodes(QDropEvent* event);

    static void SetInputAnswer(TInputAnswer answer);

    TCategoriesStructure* FRoot = nullptr;
    TEditorType FEditorType = TEditorType::etEditor;
    QTreeWidget* TW;
    QTreeWidget* LW;
    QSplitter* Splitter;
    QMenu* PM;
    QMenu* PMList;
    QStatusBar* SB;
    QLabel* SBSubCategories;
    QLabel* SBCodes;
    QLabel* SBCodesTotal;
    TActionList* ActionList;
    TAction* ActNew;
    TAction* ActDel;
    TAction* ActRen;
    TAction* ActExit;
    TAction* ActSelect;
    TAction* ActViewSubECodes;
    TAction* ActDeleteData;
    TAction* ActDeleteAllData;
    TAction* ActDeleteTotalData;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildActions();
    void BuildMenus();
    TCategoriesStructure* SelectedCategory() const;
    TCategoriesStructure* TopCategory() const;
    void RebuildNode(QTreeWidgetItem* node);
    QTreeWidgetItem* FindNode(QTreeWidgetItem* from, const TCategoriesStructure* category) const;
    std::optional<QString> AskName(const QString& Title, const QString& Value);
    bool AcceptsDrag(const QDropEvent* event) const;
    void UpdateWindow();
    void UpdateActions();
    void UpdateStatusBar();
    void FillList();
};

// Makes the category lists pick categories with this window (in selector mode).
void InstallCategoryEditor();
