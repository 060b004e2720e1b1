// Menu commands that show one of the program's other windows, modeless.
#include <QWidget>

#include "gui/load_coor_form.h"
#include "gui/save_coor_form.h"
#include "gui/about_form.h"
#include "gui/html_form.h"
#include "gui/fract_form.h"

namespace {

void show_modeless(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

void TFractForm::SaveCoordinates1Click() {
    show_modeless(SaveCoorForm);
}
void TFractForm::LoadCoordinates1Click() {
    show_modeless(LoadCoorForm);
}
void TFractForm::Tutorial1Click() {
    show_modeless(HTMLForm);
}
void TFractForm::About1Click() {
    show_modeless(AboutForm);
}
