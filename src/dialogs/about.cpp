#include "dialogs/about.h"

TAboutForm* AboutForm = nullptr;

TAboutForm::TAboutForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    AboutForm = this;
    setWindowTitle(QStringLiteral("About Vortelle"));
}
