#pragma once

#include <QApplication>
#include <QList>
#include <QString>
#include <QWidget>

class QCheckBox;
class QTreeWidget;
class TreeItemWidget;

// Reads the selection and progress dialogs the way a user sees them: widgets by object name,
// tree rows by position, top-level windows by class.
namespace dialogprobe {

template <class T>
T *child(const QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

QTreeWidget *tree(const QWidget *selectDialog);
// The check box of group row `row`; null when there is none.
QCheckBox *groupBox(const QWidget *selectDialog, int row);
// The row widget of child `index` of group `row`; null when there is none.
TreeItemWidget *rowWidget(const QWidget *selectDialog, int row, int index);
// "label=1" or "label=0" per child of group `row`, in order.
QStringList rowStates(const QWidget *selectDialog, int row);

// Visible top-level widgets of class T.
template <class T>
QList<T *> visible()
{
    QList<T *> found;
    const QList<QWidget *> widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *typed = qobject_cast<T *>(widget); typed && typed->isVisible())
            found.append(typed);
    }
    return found;
}

// Every top-level widget of class T, visible or not.
template <class T>
QList<T *> all()
{
    QList<T *> found;
    const QList<QWidget *> widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *typed = qobject_cast<T *>(widget))
            found.append(typed);
    }
    return found;
}

} // namespace dialogprobe
