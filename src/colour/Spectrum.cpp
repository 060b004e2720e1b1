#include "colour/Spectrum.h"

TSpectrumForm* SpectrumForm = nullptr;

TSpectrumForm::TSpectrumForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    SpectrumForm = this;
    setWindowTitle(QStringLiteral("Spectrum"));
}
