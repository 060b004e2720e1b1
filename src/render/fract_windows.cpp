// Menu commands that show one of the program's other windows, modeless.
#include <QWidget>

#include "dialogs/LoadCoor.h"
#include "dialogs/SaveCoor.h"
#include "dialogs/about.h"
#include "dialogs/html.h"
#include "render/fract.h"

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
