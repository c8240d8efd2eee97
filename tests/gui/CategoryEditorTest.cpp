#include "app/gui/Action.h"
#include "errorsystem/ErrorSystem.h"
#include "errorsystem/ErrorSystem_categories.h"
#include "errorsystem/ErrorSystem_texts.h"
#include "errorsystem/gui/CategoryEditor.h"
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Root (1) > "Linka 1" (10, 11) > "Dopravník" (12); Root > "Linka 2" (-1100).
struct TTree {
    TCategoriesStructure Root;
    TCategoriesStructure* Line1 = Root.AddSubCategory();
    TCategoriesStructure* Conveyor = Line1->AddSubCategory();
    TCategoriesStructure* Line2 = Root.AddSubCategory();
    TTree()
    {
        Root.Data().Add(1);
        Line1->SetCategoryName(QStringLiteral("Linka 1"));
        Line1->Data().Add(10);
        Line1->Data().Add(11);
        Conveyor->SetCategoryName(QString::fromUtf8("Dopravník"));
        Conveyor->Data().Add(12);
        Line2->SetCategoryName(QStringLiteral("Linka 2"));
        Line2->Data().Add(-1100);
    }
};

std::vector<int> Codes(const TCategoriesStructure& category)
{
    std::vector<int> codes;
    for (int i = 0; i < category.Data().Count(); ++i)
        codes.push_back(category.Data().Items(i));
    return codes;
}

QStringList Column(const QTreeWidget* list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

QTreeWidgetItem* Node(QTreeWidget* tree, const QString& name)
{
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.constFirst();
}

void Trigger(QWidget* form, const char* name) { form->findChild<TAction*>(QLatin1String(name))->trigger(); }

// Runs the window modally; Act does what a user would while it is shown, then it is cancelled.
int RunEditor(TCategoryEditorForm& form, TCategoriesStructure* root, TCategoriesStructure* select, TEditorType typ,
              const std::function<void(QTreeWidget* TW, QTreeWidget* LW)>& Act)
{
    QTimer::singleShot(0, &form, [&form, &Act] {
        Act(form.findChild<QTreeWidget*>(QStringLiteral("TW")), form.findChild<QTreeWidget*>(QStringLiteral("LW")));
        if (form.isVisible())
            form.reject();
    });
    return form.EditorRun(root, select, typ);
}

QString Panel(const QWidget* form, const char* name) { return form->findChild<QLabel*>(QLatin1String(name))->text(); }

// A drop of the list's selected rows at the centre of Node, as the tree's viewport gets it.
bool Drop(QTreeWidget* TW, const QMimeData* data, QTreeWidgetItem* node)
{
    const QPointF at = node ? QPointF(TW->visualItemRect(node).center()) : QPointF(TW->viewport()->rect().bottomRight()) - QPointF(2, 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(TW->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(TW->viewport(), &drop);
    return drop.isAccepted();
}

} // namespace

// Selecting a category shows its counts in the status bar and its codes (with sub-categories' codes
// while the toggle is on) sorted by caption with their error texts.
TEST(CategoryEditor, StatusBarAndListFollowTheSelection)
{
    TLogSystemScope logSystem;
    TTree tree;
    TCategoryEditorForm form;
    RunEditor(form, &tree.Root, tree.Line1, TEditorType::etEditor, [&](QTreeWidget* TW, QTreeWidget* LW) {
        EXPECT_EQ(TW->currentItem()->text(0), QStringLiteral("Linka 1"));
        EXPECT_EQ(Panel(&form, "SBSubCategories"), QString::fromUtf8("Podkategorií: 1"));
        EXPECT_EQ(Panel(&form, "SBCodes"), QStringLiteral("Chyb: 2"));
        EXPECT_EQ(Panel(&form, "SBCodesTotal"), QStringLiteral("Chyb celkem: 3"));
        EXPECT_EQ(Column(LW, 0), (QStringList{"E10", "E11", "E12"}));
        Trigger(&form, "ActViewSubECodes");
        EXPECT_EQ(Column(LW, 0), (QStringList{"E10", "E11"}));
        Trigger(&form, "ActViewSubECodes");

        TW->setCurrentItem(Node(TW, QStringLiteral("Root")));
        EXPECT_EQ(Column(LW, 0), (QStringList{"E-1100", "E1", "E10", "E11", "E12"}));
        EXPECT_EQ(Column(LW, 1).constFirst(), GetErrorText(-1100));
        EXPECT_EQ(Panel(&form, "SBCodesTotal"), QStringLiteral("Chyb celkem: 5"));
    });
}

// Categories are added and renamed through input boxes (Cancel changes nothing); any category but
// the top one can be deleted with its sub-tree.
TEST(CategoryEditor, AddRenameAndDeleteCategories)
{
    TTree tree;
    std::vector<std::pair<QString, QString>> asked;
    std::optional<QString> answer;
    TCategoryEditorForm::SetInputAnswer([&](const QString& title, const QString& value) {
        asked.emplace_back(title, value);
        return answer;
    });
    TCategoryEditorForm form;
    RunEditor(form, &tree.Root, nullptr, TEditorType::etEditor, [&](QTreeWidget* TW, QTreeWidget*) {
        Trigger(&form, "ActDel");
        EXPECT_EQ(TW->topLevelItemCount(), 1);
        EXPECT_EQ(tree.Root.Count(), 2);

        Trigger(&form, "ActNew");
        answer = QString::fromUtf8("Balírna");
        Trigger(&form, "ActNew");
        ASSERT_EQ(tree.Root.Count(), 3);
        EXPECT_EQ(tree.Root.SubCategory(2)->CategoryName(), QString::fromUtf8("Balírna"));
        EXPECT_NE(Node(TW, QString::fromUtf8("Balírna")), nullptr);

        TW->setCurrentItem(Node(TW, QStringLiteral("Linka 2")));
        answer = QStringLiteral("Linka 9");
        Trigger(&form, "ActRen");
        EXPECT_EQ(tree.Line2->CategoryName(), QStringLiteral("Linka 9"));
        EXPECT_EQ(TW->currentItem()->text(0), QStringLiteral("Linka 9"));

        TW->setCurrentItem(Node(TW, QStringLiteral("Linka 1")));
        Trigger(&form, "ActDel");
        EXPECT_EQ(Node(TW, QString::fromUtf8("Dopravník")), nullptr);
        EXPECT_EQ(tree.Root.Count(), 2);
        EXPECT_EQ(tree.Root.FindErrorCode(12, 1000), nullptr);
    });
    TCategoryEditorForm::SetInputAnswer({});
    const std::vector<std::pair<QString, QString>> expected{{QString::fromUtf8("Napište název nové kategorie"), QString()},
                                                            {QString::fromUtf8("Napište název nové kategorie"), QString()},
                                                            {QString::fromUtf8("Napište nový název kategorie"), QStringLiteral("Linka 2")}};
    EXPECT_EQ(asked, expected);
}

// Rows dragged from the list onto a node move their codes there from wherever they were filed;
// a drag of anything else, or a drop beside the nodes, moves nothing.
TEST(CategoryEditor, DraggingCodesOntoACategoryMovesThem)
{
    TTree tree;
    TCategoryEditorForm form;
    RunEditor(form, &tree.Root, tree.Line1, TEditorType::etEditor, [&](QTreeWidget* TW, QTreeWidget* LW) {
        LW->topLevelItem(0)->setSelected(true);
        LW->topLevelItem(2)->setSelected(true);
        const std::unique_ptr<QMimeData> dragged(LW->model()->mimeData(LW->selectionModel()->selectedIndexes()));
        QMimeData text;
        text.setText(QStringLiteral("E11"));

        EXPECT_FALSE(Drop(TW, &text, Node(TW, QStringLiteral("Linka 2"))));
        EXPECT_FALSE(Drop(TW, dragged.get(), nullptr));
        EXPECT_EQ(Codes(*tree.Line2), (std::vector<int>{-1100}));

        EXPECT_TRUE(Drop(TW, dragged.get(), Node(TW, QStringLiteral("Linka 2"))));
        EXPECT_EQ(Codes(*tree.Line2), (std::vector<int>{-1100, 10, 12}));
        EXPECT_EQ(Codes(*tree.Line1), (std::vector<int>{11}));
        EXPECT_TRUE(Codes(*tree.Conveyor).empty());
        EXPECT_EQ(Column(LW, 0), (QStringList{"E11"}));
    });
}

// The three delete commands: the selected rows' codes, the category's own codes, its whole sub-tree's.
TEST(CategoryEditor, DeletingCodes)
{
    struct TCase {
        const char* Action;
        std::vector<int> Line1, Conveyor;
    };
    for (const TCase& c : {TCase{"ActDeleteData", {11}, {}}, TCase{"ActDeleteAllData", {}, {12}}, TCase{"ActDeleteTotalData", {}, {}}}) {
        SCOPED_TRACE(c.Action);
        TTree tree;
        TCategoryEditorForm form;
        RunEditor(form, &tree.Root, tree.Line1, TEditorType::etEditor, [&](QTreeWidget*, QTreeWidget* LW) {
            LW->topLevelItem(0)->setSelected(true);
            LW->topLevelItem(2)->setSelected(true);
            Trigger(&form, c.Action);
        });
        EXPECT_EQ(Codes(*tree.Line1), c.Line1);
        EXPECT_EQ(Codes(*tree.Conveyor), c.Conveyor);
        EXPECT_EQ(Codes(tree.Root), (std::vector<int>{1}));
    }
}

// A category list picks a category in the window, starting at the one it names: "Vybrat kategorii"
// gives the selected one, "Ukončit editaci" none; a code is filed in the chosen one even when the
// user removed its former category meanwhile; the editor mode offers no selection.
TEST(CategoryEditor, SelectorReturnsTheChosenCategory)
{
    InstallCategoryEditor();
    TErrorCategoryList list;
    TCategoriesStructure* conveyor = list.Categories().AddSubCategory()->AddSubCategory();
    const auto answerWith = [](const char* action, bool moveToParent) {
        QTimer::singleShot(0, [action, moveToParent] {
            auto* form = qobject_cast<TCategoryEditorForm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            if (moveToParent)
                form->TW->setCurrentItem(form->TW->currentItem()->parent());
            Trigger(form, action);
        });
    };
    answerWith("ActSelect", false);
    EXPECT_EQ(list.SelectEditor(conveyor), conveyor);
    answerWith("ActSelect", true);
    EXPECT_EQ(list.SelectEditor(conveyor), conveyor->GetOwner());
    answerWith("ActExit", false);
    EXPECT_EQ(list.SelectEditor(conveyor), nullptr);

    // Filing a code whose category the user removes in the window before choosing another.
    TCategoriesStructure* line = conveyor->GetOwner();
    conveyor->Data().Add(42);
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TCategoryEditorForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        Trigger(form, "ActDel");
        Trigger(form, "ActSelect");
    });
    FileErrorCodeBySelecting(static_cast<int>(std::find(CategoryLists().begin(), CategoryLists().end(), &list) - CategoryLists().begin()), 42);
    EXPECT_EQ(line->Count(), 0);
    EXPECT_EQ(Codes(*line), (std::vector<int>{42}));
    SetCategorySelector({});

    TCategoryEditorForm form;
    RunEditor(form, &list.Categories(), nullptr, TEditorType::etEditor,
              [&](QTreeWidget*, QTreeWidget*) { EXPECT_FALSE(form.ActSelect->isEnabled()); });
}
