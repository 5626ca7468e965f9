/*
 * A tree row that keeps its label, tick and folder in its own child widgets, so the getters read
 * them back from there. Changes of the tick are passed on through the row's signal.
 */
#include "ui/treeitemwidget.h"

#include "ui_treeitemwidget.h"

TreeItemWidget::TreeItemWidget(bool checked, const QString &text, const QString &path, bool editable,
                               QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TreeItemWidget)
{
    ui->setupUi(this);
    ui->checkBox_name->setChecked(checked);
    ui->checkBox_name->setText(text);
    ui->lineEdit_path->setText(path);
    ui->btnOpen->setVisible(editable);
    ui->lineEdit_path->setEnabled(editable);

    // The folder is carried, never shown or edited.
    ui->lineEdit_path->hide();
    ui->btnOpen->hide();

    // Connected after the initial state, so building a row reports nothing.
    connect(ui->checkBox_name, &QCheckBox::stateChanged, this, &TreeItemWidget::checkboxStateChanged);
}

TreeItemWidget::~TreeItemWidget()
{
    // Frees only the struct of pointers; the child widgets go with their QWidget parent.
    delete ui;
}

QString TreeItemWidget::text() const
{
    return ui->checkBox_name->text();
}

QString TreeItemWidget::path() const
{
    return ui->lineEdit_path->text();
}

bool TreeItemWidget::isChecked() const
{
    return ui->checkBox_name->isChecked();
}

void TreeItemWidget::setChecked(bool checked)
{
    // A real change is signalled just like a click; setting the current state emits nothing.
    ui->checkBox_name->setChecked(checked);
}
