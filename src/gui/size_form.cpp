#include "gui/size_form.h"
#include "gui/form_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "gui/platform/application.h"
#include "core/intconv.h"
#include "gui/fract_form.h"

TSizeForm* SizeForm = nullptr;

using vortelle::dialogs::sans_serif;

namespace {

QLabel* add_label(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(sans_serif(16));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->setGeometry(geometry);
    return label;
}

QLineEdit* add_edit(QWidget* parent, const char* name, QRect geometry) {
    auto* edit = new QLineEdit(QString::fromLatin1(name), parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    return edit;
}

}  // namespace

TSizeForm::TSizeForm(TFractForm& main) : QWidget(&main, Qt::Window), main_(main) {
    SizeForm = this;
    setObjectName(QStringLiteral("SizeForm"));
    setWindowTitle(QStringLiteral("Fractal Window Size"));
    setFont(sans_serif(11));
    // About 261 x 123 outside with a usual frame and caption.
    resize(253, 96);

    Label1 = add_label(this, "Label1", QStringLiteral("Width:"), QRect(16, 16, 45, 20));
    Edit1 = add_edit(this, "Edit1", QRect(64, 16, 41, 21));
    Label2 = add_label(this, "Label2", QStringLiteral("Height:"), QRect(136, 16, 51, 20));
    Edit2 = add_edit(this, "Edit2", QRect(192, 16, 41, 21));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(88, 56, 75, 25);
    // Not the default button: Enter in an edit box applies nothing.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);
    connect(Button1, &QPushButton::clicked, this,
            vortelle::platform::guarded([this] { Button1Click(); }));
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
