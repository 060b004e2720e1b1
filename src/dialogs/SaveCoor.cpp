#include "dialogs/SaveCoor.h"

TSaveCoorForm* SaveCoorForm = nullptr;

TSaveCoorForm::TSaveCoorForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    SaveCoorForm = this;
    setWindowTitle(QStringLiteral("Save Coordinates"));
}
