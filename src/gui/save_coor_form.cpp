#include "gui/save_coor_form.h"
#include "gui/form_support.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include "core/saved_views.h"
#include "core/numtext.h"
#include "gui/platform/application.h"
#include "gui/fract_form.h"

TSaveCoorForm* SaveCoorForm = nullptr;

using vortelle::dialogs::display_text;
using vortelle::dialogs::sans_serif;

namespace {

QLineEdit* add_edit(QWidget* parent, const char* name, QRect geometry, bool enabled) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->setEnabled(enabled);
    return edit;
}

QLabel* add_label(QWidget* parent, const char* name, const QString& text, QPoint position,
                  int font_pixels) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(sans_serif(font_pixels));
    label->adjustSize();
    label->move(position);
    return label;
}

}  // namespace

TSaveCoorForm::TSaveCoorForm(TFractForm& main) : QWidget(&main, Qt::Window), main_(main) {
    SaveCoorForm = this;
    setObjectName(QStringLiteral("SaveCoorForm"));
    setWindowTitle(QStringLiteral("Save Coordinates"));
    setFont(sans_serif(11));
    // About 283 x 266 outside with a usual frame and caption.
    resize(275, 239);

    // Created in tab order.
    NameBox = add_edit(this, "NameBox", QRect(9, 40, 257, 21), true);
    StaticText1 = new QLabel(QStringLiteral("Enter a brief description of this image."), this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setFont(sans_serif(16));
    StaticText1->setGeometry(5, 8, 270, 24);
    SaveButton = new QPushButton(QStringLiteral("Save"), this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    SaveButton->setGeometry(100, 75, 75, 25);
    // Enter in the name box saves nothing.
    SaveButton->setAutoDefault(false);
    SaveButton->setDefault(false);
    connect(SaveButton, &QPushButton::clicked, this,
            vortelle::platform::guarded([this] { SaveButtonClick(); }));
    Edit1 = add_edit(this, "Edit1", QRect(72, 120, 180, 21), false);
    Edit2 = add_edit(this, "Edit2", QRect(72, 149, 180, 21), false);
    Edit3 = add_edit(this, "Edit3", QRect(72, 179, 180, 21), false);
    Edit4 = add_edit(this, "Edit4", QRect(72, 208, 180, 21), false);
    Label1 = add_label(this, "Label1", QStringLiteral("X_Min"), QPoint(17, 125), 13);
    Label2 = add_label(this, "Label2", QStringLiteral("Y_Min"), QPoint(17, 154), 13);
    Label3 = add_label(this, "Label3", QStringLiteral("X_Max"), QPoint(17, 182), 13);
    Label4 = add_label(this, "Label4", QStringLiteral("Y_Max"), QPoint(17, 211), 13);

    setTabOrder(NameBox, SaveButton);
    setTabOrder(SaveButton, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, Edit4);
}

TSaveCoorForm::~TSaveCoorForm() {
    if (SaveCoorForm == this) {
        SaveCoorForm = nullptr;
    }
}

bool TSaveCoorForm::event(QEvent* event) {
    // Also on every return from another window of the program, so the bounds are never stale.
    if (event->type() == QEvent::WindowActivate) {
        vortelle::platform::run_guarded([this] { FormActivate(); });
    }
    return QWidget::event(event);
}

void TSaveCoorForm::showEvent(QShowEvent* event) {
    vortelle::dialogs::centre_on_first_show(*this, centred_);
    QWidget::showEvent(event);
}

void TSaveCoorForm::FormActivate() {
    Edit1->setText(display_text(main_.view().x_min));
    Edit2->setText(display_text(main_.view().y_min));
    Edit3->setText(display_text(main_.view().x_max));
    Edit4->setText(display_text(main_.view().y_max));
}

std::string TSaveCoorForm::name_bytes(const QString& name) {
    std::string bytes = name.toUtf8().toStdString();
    // CR would end the name line early and pair every later line wrongly; byte 26 would end the
    // file for every reader; a lone LF is harmless to the reader but splits the line in any
    // editor. A blank keeps the name readable.
    for (char& c : bytes) {
        if (c == '\r' || c == '\n' || c == '\x1a') {
            c = ' ';
        }
    }
    return bytes;
}

void TSaveCoorForm::SaveButtonClick() {
    // The bounds are those of this moment, whatever the boxes show.
    vortelle::append_entry(vortelle::kCoordinatesFile, name_bytes(NameBox->text()), main_.view().x_min,
                           main_.view().y_min, main_.view().x_max, main_.view().y_max);
    close();
}
