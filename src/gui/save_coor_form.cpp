#include "gui/save_coor_form.h"
#include "gui/form_support.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include "core/files/bound_text.h"
#include "core/files/saved_views.h"
#include "core/view/navigation.h"
#include "gui/fract_form.h"
#include "gui/platform/application.h"

TSaveCoorForm* SaveCoorForm = nullptr;

using vortelle::dialogs::add_button;
using vortelle::dialogs::add_edit;
using vortelle::dialogs::add_label;
using vortelle::dialogs::display_text;
using vortelle::dialogs::sans_serif;

TSaveCoorForm::TSaveCoorForm(TFractForm& main) : QWidget(&main, Qt::Dialog), main_(main) {
    SaveCoorForm = this;
    setObjectName(QStringLiteral("SaveCoorForm"));
    setWindowTitle(QStringLiteral("Save Coordinates"));
    // A dialog of the main window: the window system keeps it above its owner, whichever of the
    // program's windows is opened next.
    vortelle::dialogs::close_on_escape(*this);
    setFont(sans_serif(11));
    // About 283 x 266 outside with a usual frame and caption.
    resize(275, 239);

    // Created in tab order.
    NameBox = add_edit(this, "NameBox", QRect(9, 40, 257, 21));
    StaticText1 =
        add_label(this, "StaticText1", QStringLiteral("Enter a brief description of this image."),
                  QRect(5, 8, 270, 24), 16);
    // Enter in the name box saves nothing.
    SaveButton = add_button(this, "SaveButton", QStringLiteral("Save"), QRect(100, 75, 75, 25),
                            [this] { SaveButtonClick(); });
    // The bounds are shown, not edited.
    Edit1 = add_edit(this, "Edit1", QRect(72, 120, 180, 21));
    Edit2 = add_edit(this, "Edit2", QRect(72, 149, 180, 21));
    Edit3 = add_edit(this, "Edit3", QRect(72, 179, 180, 21));
    Edit4 = add_edit(this, "Edit4", QRect(72, 208, 180, 21));
    for (QLineEdit* bound : {Edit1, Edit2, Edit3, Edit4}) {
        bound->setEnabled(false);
    }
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

namespace {

const char* const kAskText = "Enter a brief description of this image.";
const char* const kTooDeep =
    "This view is too deep for coordinates.txt, whose 15 digits cannot hold it: use File > Save "
    "Location instead.";

// Whether the coordinates file's numbers keep the view.
bool file_holds(const vortelle::ViewState& v) {
    if (vortelle::precise_view(v) && (!vortelle::extended_holds(v.x_min, v.x_max) ||
                                      !vortelle::extended_holds(v.y_min, v.y_max))) {
        return false;
    }
    return vortelle::entry_holds_region(v.x_min, v.y_min, v.x_max, v.y_max);
}

}  // namespace

void TSaveCoorForm::FormActivate() {
    const bool holds = file_holds(main_.view());
    // The label has room for a line; the whole reason shows on the button and in its tip.
    StaticText1->setText(holds ? QString::fromLatin1(kAskText)
                               : QStringLiteral("Too deep: use File > Save Location."));
    StaticText1->setToolTip(holds ? QString() : QString::fromLatin1(kTooDeep));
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
    if (!file_holds(main_.view())) {
        throw vortelle::VortelleError(kTooDeep);
    }
    vortelle::append_entry(vortelle::kCoordinatesFile, name_bytes(NameBox->text()),
                           main_.view().x_min, main_.view().y_min, main_.view().x_max,
                           main_.view().y_max);
    close();
}
