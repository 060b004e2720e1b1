#include "dialogs/resize.h"

TSizeForm* SizeForm = nullptr;

TSizeForm::TSizeForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    SizeForm = this;
    setWindowTitle(QStringLiteral("Fractal Window Size"));
}
