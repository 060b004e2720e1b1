#include "gui/size_form.h"
#include "gui/form_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "core/intconv.h"
#include "gui/fract_form.h"
#include "gui/platform/application.h"

TSizeForm* SizeForm = nullptr;

using vortelle::dialogs::add_button;
using vortelle::dialogs::add_edit;
using vortelle::dialogs::add_label;
using vortelle::dialogs::sans_serif;

TSizeForm::TSizeForm(TFractForm& main) : QWidget(&main, Qt::Window), main_(main) {
    SizeForm = this;
    setObjectName(QStringLiteral("SizeForm"));
    setWindowTitle(QStringLiteral("Fractal Window Size"));
    setFont(sans_serif(11));
    // About 261 x 123 outside with a usual frame and caption.
    resize(253, 96);

    Label1 = add_label(this, "Label1", QStringLiteral("Width:"), QRect(16, 16, 45, 20), 16);
    Edit1 = add_edit(this, "Edit1", QRect(64, 16, 41, 21));
    Label2 = add_label(this, "Label2", QStringLiteral("Height:"), QRect(136, 16, 51, 20), 16);
    Edit2 = add_edit(this, "Edit2", QRect(192, 16, 41, 21));
    // The captions stay black whatever the style; the edits start out showing their names.
    for (QLabel* label : {Label1, Label2}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
    }
    Edit1->setText(QStringLiteral("Edit1"));
    Edit2->setText(QStringLiteral("Edit2"));
    // Enter in an edit box applies nothing.
    Button1 = add_button(this, "Button1", QStringLiteral("OK"), QRect(88, 56, 75, 25),
                         [this] { Button1Click(); });
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Button1);
}

TSizeForm::~TSizeForm() {
    if (SizeForm == this) {
        SizeForm = nullptr;
    }
}

void TSizeForm::showEvent(QShowEvent* event) {
    vortelle::dialogs::centre_on_first_show(*this, centred_);
    QWidget::showEvent(event);
}

void TSizeForm::Button1Click() {
    hide();
    // Each size is applied as soon as it converts: a bad height leaves the new width in force.
    main_.SetClientWidth(vortelle::str_to_int(Edit1->text().toStdString()));
    main_.SetClientHeight(vortelle::str_to_int(Edit2->text().toStdString()));
}
