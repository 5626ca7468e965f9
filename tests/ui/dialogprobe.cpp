/*
 * Lookups for dialog tests that walk from the tree to a group row to its child and answer null or
 * an empty list when a step is missing, so a test can fail with a message.
 */
#include "tests/ui/dialogprobe.h"

#include "ui/treeitemwidget.h"

#include <QCheckBox>
#include <QTreeWidget>

namespace dialogprobe {

QTreeWidget *tree(const QWidget *selectDialog)
{
    return child<QTreeWidget>(selectDialog, "treeWidget_plugins");
}

// topLevelItem() gives null for a row out of range, and the cast gives null when column 0 holds
// another kind of widget.
QCheckBox *groupBox(const QWidget *selectDialog, int row)
{
    QTreeWidget *widget = tree(selectDialog);
    QTreeWidgetItem *item = widget ? widget->topLevelItem(row) : nullptr;
    return item ? qobject_cast<QCheckBox *>(widget->itemWidget(item, 0)) : nullptr;
}

TreeItemWidget *rowWidget(const QWidget *selectDialog, int row, int index)
{
    QTreeWidget *widget = tree(selectDialog);
    QTreeWidgetItem *group = widget ? widget->topLevelItem(row) : nullptr;
    QTreeWidgetItem *item = group ? group->child(index) : nullptr;
    return item ? qobject_cast<TreeItemWidget *>(widget->itemWidget(item, 0)) : nullptr;
}

// A child without a row widget yields "(none)", so later entries keep their positions. A missing
// group gives an empty list.
QStringList rowStates(const QWidget *selectDialog, int row)
{
    QStringList states;
    QTreeWidget *widget = tree(selectDialog);
    QTreeWidgetItem *group = widget ? widget->topLevelItem(row) : nullptr;
    for (int i = 0; group && i < group->childCount(); ++i) {
        const TreeItemWidget *rowItem = rowWidget(selectDialog, row, i);
        states << (rowItem ? rowItem->text() + (rowItem->isChecked() ? QStringLiteral("=1") : QStringLiteral("=0"))
                           : QStringLiteral("(none)"));
    }
    return states;
}

} // namespace dialogprobe
