#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class TreeItemWidget;
}

// One version row of the selection tree: a check box with the row's label. The row's folder
// and plug-in type ride along unseen; the selection dialog reads them back when it turns the
// checked rows into work items.
class TreeItemWidget : public QWidget
{
    Q_OBJECT

public:
    TreeItemWidget(bool checked, const QString &text, const QString &path, bool editable,
                   QWidget *parent = nullptr);
    ~TreeItemWidget() override;

    QString text() const;
    QString path() const;
    bool isChecked() const;
    void setChecked(bool checked);

    void setSoftType(int type) { softTypeValue = type; }
    int softType() const { return softTypeValue; }

signals:
    // The check box's new state: Qt::Unchecked 0, Qt::Checked 2.
    void checkboxStateChanged(int state);

private:
    Ui::TreeItemWidget *ui;
    int softTypeValue = 0;
};
