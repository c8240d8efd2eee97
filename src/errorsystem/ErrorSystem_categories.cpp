/*
 * Keeps a tree of categories of error codes. Each TCategoriesStructure node owns its
 * sub-categories as list items and keeps its codes in a TIntegerList, which stores int32 values
 * directly in pointer slots. The tree exports itself to an ERRORSYSTEM text and reads that text
 * back through TCategoryImport, a small state machine fed one tag at a time from THtmlParser. Each
 * TErrorCategoryList enters a process-wide registry when it is built and leaves it when destroyed.
 * FileErrorCodeBySelecting finds a list there by index and moves a code into the category that the
 * installed selector returns; the selector and the write-by-selecting flag are shared by every
 * list.
 */
#include "errorsystem/ErrorSystem_categories.h"
#include "errorsystem/ErrorSystem_terminal.h"
#include "errorsystem/ErrorSystem_texts.h"
#include "errorsystem/HTMLParser.h"
#include <algorithm>

namespace {

const QString CrLf = QStringLiteral("\r\n");

// The value passes through intptr_t, so a negative int32 keeps its sign in the slot and FromSlot
// gives back the same number.
void* ToSlot(std::int32_t value) noexcept { return reinterpret_cast<void*>(static_cast<std::intptr_t>(value)); }
std::int32_t FromSlot(const void* slot) noexcept { return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(slot)); }

// A function-local static exists before the first list registers, whatever order static objects
// are built in. Indices passed to FileErrorCodeBySelecting are positions in this vector, so they
// shift when an earlier list is destroyed.
std::vector<TErrorCategoryList*>& Registry()
{
    static std::vector<TErrorCategoryList*> lists;
    return lists;
}

// Cleared by FileErrorCodeBySelecting after a call that reaches the selector, and by
// ResetErrorCategoryGlobals.
bool FWriteBySelecting = false;
TCategorySelector FSelector;

// State of one category import.
struct TCategoryImport {
    TCategoriesStructure* Self;
    // Default member initializers run in declaration order, so Self, set by the brace
    // initialisation in ImportFromXML, is already there when Current copies it.
    TCategoriesStructure* Current = Self;
    bool Inside = false;
    // Counts the non-ROOT categories opened below Self. At zero, a closing tag can only end an
    // open ROOT element.
    int Level = 0;

    // Returns 0 to let reading go on, or an error code that stops ImportFromXML. Tag names not
    // matched here are skipped without error.
    std::int32_t Apply(const QString& name, const TTag& tag)
    {
        if (name == u"ERRORSYSTEM") {
            if (Inside)
                return _coImportDoubleERRORSYSTEM;
            // The version is read, but its value is not used.
            ReadIntegerAttribute(tag, u"VERSION", 0, false);
            Inside = true;
        } else if (name == u"/ERRORSYSTEM") {
            if (!Inside)
                return _coImportEndWithoutBegin;
            Inside = false;
        } else if (name == u"CLEARALLTEXT") {
            if (!Inside)
                return _coImportUnknownTreeCommand;
            // The categories opened so far go with the clearing: reading goes on at the top.
            Self->Clear();
            Self->Data().Clear();
            Current = Self;
            Level = 0;
        } else if (name == u"NEWCATEGORY") {
            if (!Inside)
                return _coImportUnknownTreeCommand;
            OpenCategory(tag);
        } else if (name == u"/NEWCATEGORY") {
            return CloseCategory();
        } else if (name == u"NEWDATA") {
            if (!Inside)
                return _coImportUnknownTreeCommand;
            // The code is appended even when the category already holds it.
            Current->Data().Add(ReadIntegerAttribute(tag, u"VALUE", 0, false));
        }
        return 0;
    }

    // A ROOT element describes the current category itself; any other opens a sub-category.
    void OpenCategory(const TTag& tag)
    {
        // For example, ExportToXML writes its top category with ROOT, so reading it back renames
        // Self instead of adding a child, and Level stays 0.
        const bool root = ReadBoolAttribute(tag, u"ROOT", false, false);
        if (!root) {
            Current = Current->AddSubCategory();
            ++Level;
        } else {
            RootOpen = true;
        }
        // Missing attributes keep the current values, so a new sub-category keeps the name it was
        // built with.
        Current->SetCategoryName(ReadStringAttribute(tag, u"NAME", Current->CategoryName(), false));
        Current->SetImageIndex(ReadIntegerAttribute(tag, u"IMAGEINDEX", Current->ImageIndex(), false));
    }

    // The closing tag of a ROOT element is accepted, so that an exported tree reads back whole.
    std::int32_t CloseCategory()
    {
        if (Level == 0) {
            if (!RootOpen)
                return _coImportEndWithoutBegin;
            RootOpen = false;
            return 0;
        }
        --Level;
        // Steps back up one level, so the next NEWCATEGORY or NEWDATA applies to the parent again.
        Current = Current->GetOwner();
        return 0;
    }

    bool RootOpen = false;
};

} // namespace

// ---- TIntegerList ----

int TIntegerList::Add(std::int32_t value) { return TOwnList::Add(ToSlot(value)); }

// Reverses ToSlot, so the value read back is the value that was added.
std::int32_t TIntegerList::Items(int index) const { return FromSlot(TOwnList::Items(index)); }

void TIntegerList::SetItems(int index, std::int32_t value) { TOwnList::SetItems(index, ToSlot(value)); }

// Compares slot values, so the index returned is that of the first equal code.
int TIntegerList::IndexOf(std::int32_t value) const noexcept { return TOwnList::IndexOf(ToSlot(value)); }

int TIntegerList::Remove(std::int32_t value) { return TOwnList::Remove(ToSlot(value)); }

// ---- TCategoriesStructure ----

TCategoriesStructure::TCategoriesStructure(TCategoriesStructure* AOwner)
    : TOwnList(static_cast<TPointerList*>(AOwner)), FOwnerCategory(AOwner),
      FCategoryName(AOwner ? QStringLiteral("none") : QStringLiteral("Root"))
{
}

TCategoriesStructure::~TCategoriesStructure()
{
    FreeSubCategories();
    FData.Clear();
}

// Deleting from the last index means that removing an item does not shift the items still to be
// freed.
void TCategoriesStructure::FreeSubCategories() noexcept
{
    // Each sub-category leaves this list as it is destroyed.
    while (Count() > 0)
        delete SubCategory(Count() - 1);
}

// Only the sub-categories go; the name, image index and codes stay, which is why CLEARALLTEXT also
// clears Data.
void TCategoriesStructure::Clear() { FreeSubCategories(); }

TCategoriesStructure* TCategoriesStructure::CreateNewSubCategory() { return new TCategoriesStructure(this); }

TCategoriesStructure* TCategoriesStructure::AddSubCategory()
{
    TCategoriesStructure* category = CreateNewSubCategory();
    TOwnList::Add(category);
    return category;
}

// Any index outside 0..Count()-1, Count() included, appends at the end.
TCategoriesStructure* TCategoriesStructure::InsertSubCategory(int Index)
{
    if (Index < 0 || Index >= Count())
        return AddSubCategory();
    TCategoriesStructure* category = CreateNewSubCategory();
    TOwnList::Insert(Index, category);
    return category;
}

// Copies only this node's codes, image index and name; sub-categories and owner are left as they
// are.
void TCategoriesStructure::Assign(const TCategoriesStructure& From)
{
    if (&From == this)
        return;
    FData.Clear();
    for (int i = 0; i < From.FData.Count(); ++i)
        FData.Add(From.FData.Items(i));
    FImageIndex = From.FImageIndex;
    FCategoryName = From.FCategoryName;
}

// Copies are appended after the existing sub-categories, nothing is removed first: a node with 1
// child that takes a tree with 2 ends with 3.
void TCategoriesStructure::AssignStructure(const TCategoriesStructure& From, bool SelfInformationToo)
{
    if (SelfInformationToo)
        Assign(From);
    // Counted first, so that a tree copied into itself copies only what it had.
    const int count = From.Count();
    for (int i = 0; i < count; ++i)
        AddSubCategory()->AssignStructure(*From.SubCategory(i), true);
}

void TCategoriesStructure::ClearData(bool IncludeSubFolders)
{
    FData.Clear();
    if (IncludeSubFolders)
        for (int i = 0; i < Count(); ++i)
            SubCategory(i)->ClearData(true);
}

// SubLevels counts the levels searched, this one included: 1 searches only this node and 2 adds
// its direct children. The search goes depth first, own codes before children, and returns the
// first holder found.
TCategoriesStructure* TCategoriesStructure::FindErrorCode(std::int32_t Code, int SubLevels)
{
    if (FData.IndexOf(Code) >= 0)
        return this;
    if (SubLevels <= 1)
        return nullptr;
    for (int i = 0; i < Count(); ++i)
        if (TCategoriesStructure* found = SubCategory(i)->FindErrorCode(Code, SubLevels - 1))
            return found;
    return nullptr;
}

bool TCategoriesStructure::IsErrorCodeHere(std::int32_t Code, bool IncludeSubFolders)
{
    // A depth of 1000 stands for the whole tree, for any tree up to that depth.
    FLastFoundCategory = FindErrorCode(Code, IncludeSubFolders ? 1000 : 1);
    return FLastFoundCategory != nullptr;
}

// The index counts codes across the whole tree in pre-order. For a root holding {5, 7} with one
// child holding {9}, i = 2 gives 9 and sets FLastFoundCategory to the child. An index out of range
// gives NoValue and a null category.
std::int32_t TCategoriesStructure::GetErrorCodes(int i)
{
    int cur = 0;
    TCategoriesStructure* found = nullptr;
    const std::int32_t code = GetAbsoluteErrorCode(i, cur, found);
    FLastFoundCategory = found;
    return code;
}

// Cur is the number of codes already passed in the pre-order walk; each node that does not hold
// Index adds its own count before going into its children.
std::int32_t TCategoriesStructure::GetAbsoluteErrorCode(int Index, int& Cur, TCategoriesStructure*& resCategory)
{
    if (Index >= Cur && Index < Cur + FData.Count()) {
        resCategory = this;
        return FData.Items(Index - Cur);
    }
    Cur += FData.Count();
    for (int i = 0; i < Count(); ++i) {
        const std::int32_t code = SubCategory(i)->GetAbsoluteErrorCode(Index, Cur, resCategory);
        if (code != NoValue)
            return code;
    }
    return NoValue;
}

// Totals the codes of this node and of every node below it.
int TCategoriesStructure::GetErrorCodesCount() const noexcept
{
    int count = FData.Count();
    for (int i = 0; i < Count(); ++i)
        count += static_cast<const TCategoriesStructure*>(TOwnList::Items(i))->GetErrorCodesCount();
    return count;
}

// SubLevels works as in FindErrorCode: 1 builds only this node. Each node stores this category's
// pointer as its data, which the editor reads back to map items to categories.
void TCategoriesStructure::BuildTreeNode(ICategoryTreeNode* TN, int SubLevels)
{
    if (!TN)
        return;
    TN->SetText(FCategoryName);
    TN->SetData(this);
    TN->SetImageIndex(FImageIndex);
    if (SubLevels >= 2)
        for (int i = 0; i < Count(); ++i)
            SubCategory(i)->BuildTreeNode(TN->AddChild(), SubLevels - 1);
}

// Nested categories are indented two spaces more than their parent, and their codes two spaces
// more again.
void TCategoriesStructure::ExportToXMLText(bool IncludeSubFolders, const QString& Prefix, QString& Result, bool Root) const
{
    Result = Prefix + QStringLiteral("<NEWCATEGORY NAME=\"%1\"").arg(FCategoryName);
    if (Root)
        Result += QStringLiteral(" ROOT=\"T\"");
    // An image index of -1 is left out; on reading, the attribute then falls back to the target
    // category's current value.
    if (FImageIndex != -1)
        Result += QStringLiteral(" IMAGEINDEX=\"%1\"").arg(FImageIndex);
    Result += QStringLiteral(">") + CrLf;
    for (int i = 0; i < FData.Count(); ++i)
        Result += Prefix + QStringLiteral("  <NEWDATA VALUE=\"%1\" />").arg(FData.Items(i)) + CrLf;
    if (IncludeSubFolders)
        for (int i = 0; i < Count(); ++i) {
            QString sub;
            static_cast<const TCategoriesStructure*>(TOwnList::Items(i))->ExportToXMLText(true, Prefix + QStringLiteral("  "), sub, false);
            Result += sub;
        }
    Result += Prefix + QStringLiteral("</NEWCATEGORY>") + CrLf;
}

void TCategoriesStructure::ExportToXML(QString& Result) const
{
    QString tree;
    ExportToXMLText(true, QStringLiteral("  "), tree, true);
    // CLEARALLTEXT comes first, so reading the text back replaces a tree's contents instead of
    // adding to them.
    Result = QStringLiteral("<ERRORSYSTEM version=\"1\">") + CrLf + QStringLiteral("  <CLEARALLTEXT />") + CrLf + tree
             + QStringLiteral("</ERRORSYSTEM>");
}

// Stops at the first tag that gives a nonzero result and returns it. Changes made by earlier tags
// stay in place.
std::int32_t TCategoriesStructure::ImportFromXML(const QString& Text)
{
    THtmlParser parser(Text);
    TCategoryImport import{this};
    std::int32_t result = 0;
    while (result == 0 && parser.NextTag()) {
        const TTag& tag = *parser.GetTag();
        result = import.Apply(ShortTagName(tag), tag);
    }
    return result;
}

// ---- TErrorCategoryList ----

TErrorCategoryList::TErrorCategoryList(QObject* owner) : QObject(owner) { Registry().push_back(this); }

TErrorCategoryList::~TErrorCategoryList()
{
    auto& lists = Registry();
    // Removes every entry for this list.
    lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
}

TCategoriesStructure* TErrorCategoryList::SelectEditor(TCategoriesStructure* Select)
{
    // Without an installed selector there is no choice, and the result is null. The list's own
    // tree is passed as the root.
    return FSelector ? FSelector(&FCategories, Select) : nullptr;
}

void SetCategorySelector(TCategorySelector selector) { FSelector = std::move(selector); }

const std::vector<TErrorCategoryList*>& CategoryLists() { return Registry(); }

bool WriteBySelecting() { return FWriteBySelecting; }

void SetWriteBySelecting(bool value) { FWriteBySelecting = value; }

// Finds the code's current holder so that the selector starts there, then moves the code to the
// category that is chosen. An index out of range returns before the flag is touched; a cancelled
// choice leaves the code where it was but still clears the flag.
void FileErrorCodeBySelecting(int ListIndex, std::int32_t Code)
{
    const auto& lists = Registry();
    if (ListIndex < 0 || ListIndex >= static_cast<int>(lists.size()))
        return;
    TCategoriesStructure& root = lists[static_cast<size_t>(ListIndex)]->Categories();
    TCategoriesStructure* current = root.FindErrorCode(Code, 1000);
    if (TCategoriesStructure* chosen = lists[static_cast<size_t>(ListIndex)]->SelectEditor(current)) {
        // Looked up again: the user may have removed that category in the editor, or moved the code.
        if (TCategoriesStructure* holder = root.FindErrorCode(Code, 1000))
            holder->Data().Remove(Code);
        chosen->Data().Add(Code);
    }
    FWriteBySelecting = false;
}

void ResetErrorCategoryGlobals() noexcept { FWriteBySelecting = false; }
