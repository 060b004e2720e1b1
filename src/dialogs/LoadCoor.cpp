#include "dialogs/LoadCoor.h"

TLoadCoorForm* LoadCoorForm = nullptr;

TLoadCoorForm::TLoadCoorForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    LoadCoorForm = this;
    setWindowTitle(QStringLiteral("Load Coordinates"));
}
