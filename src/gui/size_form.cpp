#include "gui/size_form.h"
#include "gui/form_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <string>

#include "core/common/errors.h"
#include "core/common/memory_limits.h"
#include "core/files/integer_text.h"
#include "core/view/view_state.h"
#include "gui/fract_form.h"
#include "gui/platform/application.h"

TSizeForm* SizeForm = nullptr;

using vortelle::dialogs::add_button;
using vortelle::dialogs::add_edit;
using vortelle::dialogs::add_label;
using vortelle::dialogs::sans_serif;

TSizeForm::TSizeForm(TFractForm& main) : QDialog(&main), main_(main) {
    SizeForm = this;
    setObjectName(QStringLiteral("SizeForm"));
    setWindowTitle(QStringLiteral("Fractal Window Size"));
    // Escape cancels here even while the main window's Escape (Stop Drawing) is in force.
    vortelle::dialogs::close_on_escape(*this);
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
    Button1 = add_button(this, "Button1", QStringLiteral("OK"), QRect(88, 56, 75, 25),
                         [this] { Button1Click(); });
    // Enter in either edit box applies the size, as in any dialog; Escape rejects it.
    Button1->setDefault(true);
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
    QDialog::showEvent(event);
}

std::uint64_t window_picture_bytes(int width, int height) {
    const auto w = static_cast<std::uint64_t>(std::max(width, 0));
    const auto h = static_cast<std::uint64_t>(std::max(height, 0));
    // Four bytes a pixel each for the picture, the window's copy and the screen's, a version per
    // row and a coordinate per column and row.
    return w * h * 12 + h * 4 + (w + h) * 8;
}

void require_memory_for_picture(int width, int height) {
    if (const auto refusal = vortelle::memory_shortfall(
            "a " + std::to_string(width) + "x" + std::to_string(height) + " picture",
            window_picture_bytes(width, height))) {
        throw vortelle::VortelleError(*refusal);
    }
}

namespace {

// The picture's side in device pixels for a client side as the window takes it.
int device_side(int logical, int least, qreal ratio) {
    const double side = std::round(static_cast<double>(std::max(logical, least)) * ratio);
    return static_cast<int>(std::min(side, static_cast<double>(vortelle::kMaxPictureSide)));
}

}  // namespace

void TSizeForm::Button1Click() {
    hide();
    // Each size is applied as soon as it converts: a bad height leaves the new width in force.
    const int width = vortelle::str_to_int(Edit1->text().toStdString());
    int height = 0;
    try {
        height = vortelle::str_to_int(Edit2->text().toStdString());
    } catch (...) {
        main_.SetClientWidth(width);
        vortelle::dialogs::keep_on_screen(main_);
        throw;
    }
    // Checked as a whole before the window changes: a picture too large for the memory leaves
    // the window at the size it had.
    const qreal ratio = main_.device_ratio();
    require_memory_for_picture(device_side(width, 1, ratio), device_side(height, 0, ratio));
    main_.SetClientWidth(width);
    main_.SetClientHeight(height);
    // A window grown past the screen's edge moves back onto it as far as it fits; one larger than
    // the screen keeps its title bar and menus in reach (the picture still fills it all).
    vortelle::dialogs::keep_on_screen(main_);
}
